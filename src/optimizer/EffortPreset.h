#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesperline::optimizer {

// A population size and a generation cap.
struct GaEffort {
  std::int32_t population = 0;
  std::int32_t generations = 0;

  friend bool operator==(const GaEffort&, const GaEffort&) = default;
};

// The named effort levels a session config may have spelt out as explicit numbers; old
// configs that still hold a superseded pair are migrated to the current numbers.
class EffortPreset {
 public:
  enum Value : std::uint8_t { FAST, BALANCED, THOROUGH };

  constexpr EffortPreset(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr Value value() const { return value_; }

  std::int32_t population() const;
  std::int32_t generations() const;
  std::string_view name() const;

  // All constants in declaration order.
  static const std::array<EffortPreset, 3>& values();

  // The preset that replaced exactly this (population, generations) pair, or nothing.
  // Superseded pairs: (400, 200) by BALANCED and (400, 800) by THOROUGH.
  static std::optional<EffortPreset> supersededBy(std::int32_t population, std::int32_t generations);
  // The superseding preset's numbers, or the pair unchanged.
  static GaEffort migrated(std::int32_t population, std::int32_t generations);

  friend constexpr bool operator==(EffortPreset a, EffortPreset b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// How hard a plan or replan run searches when neither a fixed budget nor a time budget
// decides it ("--effort").
class ReplanEffortPreset {
 public:
  enum Value : std::uint8_t { FAST, BALANCED, THOROUGH };

  constexpr ReplanEffortPreset(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr Value value() const { return value_; }

  std::string_view name() const;
  std::string_view label() const;  // "Fast", "Balanced", "Thorough"
  std::int32_t population() const;
  std::int32_t generations() const;

  static const std::array<ReplanEffortPreset, 3>& values();

  // The first constant whose name or label equals `raw` ignoring letter case. The text is
  // taken as it stands: a blank before or after it means no match.
  static std::optional<ReplanEffortPreset> parse(std::string_view raw);

  friend constexpr bool operator==(ReplanEffortPreset a, ReplanEffortPreset b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace vesperline::optimizer
