#include "app/cli/MainSettings.h"

#include "optimizer/GeneticScheduler.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"

namespace vesperline::cli {

std::string timeFmt(std::int64_t epochSec) {
  return text::formatUtcMinute(epochSec);
}

// Nothing configures the logging, so every named logger shows error records only: the
// program's own and the genetic optimiser's.
void makeMainSettings() {
  log::setLevel(LOGGER, log::Level::Error);
  log::setLevel(optimizer::GeneticScheduler::LOGGER, log::Level::Error);
}

}  // namespace vesperline::cli
