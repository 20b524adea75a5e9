/*
 * Asks whether the path is present and, if not, prints the config reader's own message, so the
 * wording is kept in one place.
 */
#include "app/commandkit/ConfigFile.h"

#include <ostream>

#include "app/config/SessionConfigReader.h"
#include "support/files/Files.h"

namespace vesperline::commandkit {

bool configFileFound(const std::filesystem::path& configFile, std::ostream& err) {
  if (files::present(configFile)) return true;
  err << config::notFoundMessage(configFile.string()) << "\n";
  return false;
}

}  // namespace vesperline::commandkit
