#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vesperline::commandkit {

// How much search the genetic optimiser may spend on one run.
struct GaBudget {
  std::optional<std::int64_t> timeBudgetSec;  // none: no time budget
  std::int32_t generations = 0;               // the cap when a time budget applies
  std::int32_t population = 0;
  bool fixed = false;  // the replication settings fixed the generation count

  friend bool operator==(const GaBudget&, const GaBudget&) = default;
};

// "GaBudget(timeBudgetSec=null, generations=100, population=60, fixed=false)".
std::string toString(const GaBudget& budget);

}  // namespace vesperline::commandkit

template <>
struct std::hash<vesperline::commandkit::GaBudget> {
  std::size_t operator()(const vesperline::commandkit::GaBudget& b) const noexcept;
};
