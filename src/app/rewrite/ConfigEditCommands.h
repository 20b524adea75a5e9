#pragma once

#include <string>
#include <vector>

#include "app/commandkit/CommandContext.h"

// The front ends of the commands that edit the session config in place. Each reads its
// flags, checks the command line is complete, prints the config's rewrite caveats as
// notes, runs the command and prints its summary (exit 0) or its message (exit 1).
namespace vesperline::rewrite {

int runAddTargets(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);
int runSetPlanned(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);
int runSetTargetState(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);
int runUpdateTarget(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);

}  // namespace vesperline::rewrite
