#include "app/commandkit/ConfigFile.h"

#include <ostream>

#include "support/files/Files.h"

namespace vesperline::commandkit {

bool configFileFound(const std::filesystem::path& configFile, std::ostream& err) {
  if (files::present(configFile)) return true;
  err << "Config file not found: " << configFile.string() << "\n";
  return false;
}

}  // namespace vesperline::commandkit
