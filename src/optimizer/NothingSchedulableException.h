#pragma once

#include <stdexcept>
#include <string>

namespace vesperline::optimizer {

// A night with nothing a planner can schedule; the message is for the user. The planning
// commands turn it into a nothing-to-plan outcome.
class NothingSchedulableException : public std::invalid_argument {
 public:
  explicit NothingSchedulableException(const std::string& message) : std::invalid_argument(message) {}
};

inline constexpr const char* NO_SCHEDULABLE_BINS = "No schedulable time bins (check twilight ranges)";
inline constexpr const char* NO_IMAGING_BLOCKS = "No imaging blocks to schedule";

}  // namespace vesperline::optimizer
