#pragma once

#include <string>
#include <vector>

#include "app/cli/FrontEnd.h"

namespace vesperline::cli {

// The `transits` front end: reads its flags and the one config, chooses the elements
// store and whether to refresh it, runs the command and writes or prints the report.
// Exit 0 when the report was written or printed, 1 otherwise.
int runTransits(const std::vector<std::string>& args, const CommandContext& ctx);

}  // namespace vesperline::cli
