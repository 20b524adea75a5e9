#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/time/Clock.h"

// What every command's front end is handed besides its arguments. Named settings are read
// through the process-wide settings map; everything else a command uses comes in through
// its context, so tests drive a command in-process exactly as the program does.
namespace vesperline::commandkit {

struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  const Clock& clock;
};

// A command's front end: given the arguments after its command word, it runs the command
// and returns the exit code (1 for every refusal).
using CommandHandler = std::function<int(const std::vector<std::string>& args, const CommandContext& ctx)>;

}  // namespace vesperline::commandkit
