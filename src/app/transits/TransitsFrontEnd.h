#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commandkit/CommandContext.h"
#include "app/commandkit/FlagReader.h"

namespace vesperline::transits {

// The flags only the transit commands have (the others they share with every command
// are in CommonFlags), each storing into the given slot.
namespace TransitFlags {
// `--baseline-minutes`: 30 or 60, blanks around it allowed.
commandkit::FlagRule baselineMinutes(std::optional<std::int32_t>& into);
}  // namespace TransitFlags

// The `transits` front end: reads its flags and the one config, chooses the elements
// store and whether to refresh it, runs the command and writes or prints the report.
// Exit 0 when the report was written or printed, 1 otherwise.
int runTransits(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);

}  // namespace vesperline::transits
