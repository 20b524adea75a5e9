/*
 * Turns epoch seconds into the commands' UTC minute text through the shared text formatter.
 */
#include "app/commandkit/CommandLog.h"

#include "support/text/Iso8601.h"

namespace vesperline::commandkit {

std::string timeFmt(std::int64_t epochSec) {
  return text::formatUtcMinute(epochSec);
}

}  // namespace vesperline::commandkit
