#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vesperline::commandkit {

// The command words, in the order dispatch tests them.
enum class Command {
  REPLAN,
  PLAN,
  SET_PLANNED,
  FEASIBILITY,
  ADD_TARGETS,
  NEARBY_TARGETS,
  UPDATE_TARGET,
  SET_TARGET_STATE,
  MOSAIC_GRID,
  TRANSITS,
  RESERVE_TRANSIT,
};
inline constexpr std::size_t COMMAND_COUNT = 11;

// Every command, in dispatch order.
const std::array<Command, COMMAND_COUNT>& allCommands();

// The word that selects the command ("set-planned").
std::string_view commandWord(Command c);
// The command a word names exactly (same case, nothing trimmed); none otherwise.
std::optional<Command> commandOfWord(std::string_view word);

// "[--strategy=ga|greedy|proportional|dispatch]": "ga" and each rule-based strategy's
// label, lower-cased, in the registry's order.
const std::string& strategyUsage();
// The plan command's usage text ("Vesperline plan [--time-budget=<seconds>] ...").
const std::string& planUsage();
// A command's usage text, as it follows "   or: " in the usage block.
const std::string& usageText(Command c);
// "Usage: " + the command's usage text.
std::string usageLine(Command c);

// The example session config the usage block ends with (lines joined by "\n").
extern const std::string_view EXAMPLE_CONFIG;

// Prints the usage block: the one-config line, one line per command, then the example
// config.
void printUsageBlock(std::ostream& err);

// A refused command line: the message as one line, then the command's usage line, both
// on `err`. Returns the exit code 1 for the front end to return.
int failCommand(Command c, std::string_view message, std::ostream& err);
// An incomplete command line: the usage line alone on `err`. Returns 1.
int failUsageOnly(Command c, std::ostream& err);

inline int failAddTargets(std::string_view m, std::ostream& err) { return failCommand(Command::ADD_TARGETS, m, err); }
inline int failFeasibility(std::string_view m, std::ostream& err) { return failCommand(Command::FEASIBILITY, m, err); }
inline int failMosaicGrid(std::string_view m, std::ostream& err) { return failCommand(Command::MOSAIC_GRID, m, err); }
inline int failNearbyTargets(std::string_view m, std::ostream& err) {
  return failCommand(Command::NEARBY_TARGETS, m, err);
}
inline int failReserveTransit(std::string_view m, std::ostream& err) {
  return failCommand(Command::RESERVE_TRANSIT, m, err);
}
inline int failSetPlanned(std::string_view m, std::ostream& err) { return failCommand(Command::SET_PLANNED, m, err); }
inline int failSetTargetState(std::string_view m, std::ostream& err) {
  return failCommand(Command::SET_TARGET_STATE, m, err);
}
inline int failTransits(std::string_view m, std::ostream& err) { return failCommand(Command::TRANSITS, m, err); }
inline int failUpdateTarget(std::string_view m, std::ostream& err) {
  return failCommand(Command::UPDATE_TARGET, m, err);
}

}  // namespace vesperline::commandkit
