#pragma once

#include <string>
#include <vector>

#include "app/commandkit/CommandContext.h"

namespace vesperline::transits {

// The `reserve-transit` front end: reads its flags and the one config, refuses an
// `--out` that is the config itself, runs the command, writes the transit's container to
// `--out` and prints the notes and the summary. Exit 0 when the transit is reserved and
// its container written, 1 otherwise.
int runReserveTransit(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);

}  // namespace vesperline::transits
