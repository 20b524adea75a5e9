#include "app/cli/MainSettings.h"

#include "app/commandkit/CommandLog.h"
#include "optimizer/GeneticScheduler.h"
#include "support/log/Log.h"

namespace vesperline::cli {

// Nothing configures the logging, so every named logger shows error records only: the
// program's own and the genetic optimiser's.
void makeMainSettings() {
  log::setLevel(commandkit::LOGGER, log::Level::ERROR);
  log::setLevel(optimizer::GeneticScheduler::LOGGER, log::Level::ERROR);
}

}  // namespace vesperline::cli
