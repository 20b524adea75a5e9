#pragma once

#include <optional>
#include <string>

namespace vesperline::forecast {

// What one attempt to record a plan's forecast in the forecast history did.
enum class HistoryOutcome { WRITTEN, DUPLICATE, DISABLED };

// Either an outcome, or the warning text of an attempt that failed.
struct HistoryResult {
  std::optional<HistoryOutcome> outcome;
  std::optional<std::string> message;
  friend bool operator==(const HistoryResult&, const HistoryResult&) = default;
};

}  // namespace vesperline::forecast
