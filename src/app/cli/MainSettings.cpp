#include "app/cli/MainSettings.h"

#include "support/log/Log.h"
#include "support/text/Iso8601.h"

namespace vesperline::cli {

std::string timeFmt(std::int64_t epochSec) {
  return text::formatUtcMinute(epochSec);
}

void makeMainSettings() { log::setLevel(LOGGER, log::Level::Error); }

}  // namespace vesperline::cli
