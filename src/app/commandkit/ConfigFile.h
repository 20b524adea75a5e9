#pragma once

#include <filesystem>
#include <iosfwd>

// The first check of a command that reads a session config.
namespace vesperline::commandkit {

// Whether something is at the config path named on the command line; when not, says
// "Config file not found: <path>" on `err` and the command ends with exit code 1, writing
// nothing. A command asks this before it reads the replication settings, so a missing
// config is reported before a bad setting.
bool configFileFound(const std::filesystem::path& configFile, std::ostream& err);

}  // namespace vesperline::commandkit
