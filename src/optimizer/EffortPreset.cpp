/*
 * Holds the genetic search sizes behind two families of presets, EffortPreset and
 * ReplanEffortPreset. Each preset is a small value that indexes a constant table, from which its
 * accessors read. A population and generation pair can also go through migrated, which swaps a
 * superseded pair for the sizes of the preset that replaces it and passes others on unchanged.
 */
#include "optimizer/EffortPreset.h"

#include <cstddef>

#include "support/text/UnicodeCase.h"

namespace vesperline::optimizer {

namespace {

struct EffortRow {
  std::string_view name;
  std::string_view label;
  std::int32_t population;
  std::int32_t generations;
};

// Rows stand in the order of the enumerators' numeric values, since the accessors use value_ as
// the index; a row moved alone would give a preset another's numbers.
constexpr std::array<EffortRow, 3> EFFORT_ROWS{{
    {"FAST", "", 100, 200},
    {"BALANCED", "", 200, 200},
    {"THOROUGH", "", 200, 800},
}};

constexpr std::array<EffortRow, 3> REPLAN_ROWS{{
    {"FAST", "Fast", 60, 100},
    {"BALANCED", "Balanced", 100, 100},
    {"THOROUGH", "Thorough", 100, 150},
}};

struct SupersededPair {
  std::int32_t population;
  std::int32_t generations;
  EffortPreset::Value preset;
};

constexpr std::array<SupersededPair, 2> SUPERSEDED{{
    {400, 200, EffortPreset::BALANCED},
    {400, 800, EffortPreset::THOROUGH},
}};

}  // namespace

std::int32_t EffortPreset::population() const { return EFFORT_ROWS[value_].population; }
std::int32_t EffortPreset::generations() const { return EFFORT_ROWS[value_].generations; }
std::string_view EffortPreset::name() const { return EFFORT_ROWS[value_].name; }

const std::array<EffortPreset, 3>& EffortPreset::values() {
  static const std::array<EffortPreset, 3> all{FAST, BALANCED, THOROUGH};
  return all;
}

std::optional<EffortPreset> EffortPreset::supersededBy(std::int32_t population, std::int32_t generations) {
  for (const SupersededPair& p : SUPERSEDED) {
    // Both numbers must match: 400 and 200 map to BALANCED and so migrate to 200 and 200, while
    // 400 and 300 stay as they are.
    if (p.population == population && p.generations == generations) return EffortPreset(p.preset);
  }
  return std::nullopt;
}

GaEffort EffortPreset::migrated(std::int32_t population, std::int32_t generations) {
  if (const auto preset = supersededBy(population, generations)) return {preset->population(), preset->generations()};
  return {population, generations};
}

std::string_view ReplanEffortPreset::name() const { return REPLAN_ROWS[value_].name; }
std::string_view ReplanEffortPreset::label() const { return REPLAN_ROWS[value_].label; }
std::int32_t ReplanEffortPreset::population() const { return REPLAN_ROWS[value_].population; }
std::int32_t ReplanEffortPreset::generations() const { return REPLAN_ROWS[value_].generations; }

const std::array<ReplanEffortPreset, 3>& ReplanEffortPreset::values() {
  static const std::array<ReplanEffortPreset, 3> all{FAST, BALANCED, THOROUGH};
  return all;
}

std::optional<ReplanEffortPreset> ReplanEffortPreset::parse(std::string_view raw) {
  for (ReplanEffortPreset p : values()) {
    // Either spelling is accepted in any letter case, but the whole text must match, so "fast "
    // with a trailing space yields nothing.
    if (text::equalsIgnoreCase(p.name(), raw) || text::equalsIgnoreCase(p.label(), raw)) return p;
  }
  return std::nullopt;
}

}  // namespace vesperline::optimizer
