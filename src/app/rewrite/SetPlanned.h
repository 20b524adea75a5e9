#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRewrite.h"

namespace vesperline::rewrite {

// Sets how many subframes one filter row of one target plans, in subframes or in hours,
// and rewrites the row's planned and accepted counts.
struct SetPlanned {
  struct Frames {
    std::int32_t count = 0;
    friend bool operator==(const Frames&, const Frames&) = default;
  };
  struct Hours {
    double hours = 0.0;
    friend bool operator==(const Hours& a, const Hours& b) { return sameDouble(a.hours, b.hours); }
  };
  using Demand = std::variant<Frames, Hours>;
  using Outcome = configedit::EditOutcome;

  static Outcome run(const std::string& configPath, const std::string& targetName, const std::string& filterName,
                     std::optional<std::int32_t> exposure, const Demand& demand, std::ostream& warnings);
  // Pure: finds the target by display name, the row by filter (any case) and exposure,
  // and answers the changed config with its summary, or a refusal.
  static Outcome apply(const SessionConfig& config, const std::string& targetName, const std::string& filterName,
                       std::optional<std::int32_t> exposure, const Demand& demand);
  // The row rewritten for a planned total of `plannedSeconds` (0..2147483647).
  static FilterConfig writeRow(const FilterConfig& row, std::int32_t plannedSeconds);
};

}  // namespace vesperline::rewrite
