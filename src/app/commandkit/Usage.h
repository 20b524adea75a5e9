#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The usage text of each command and the routines that end a refused command line with
// it. The command table (app/cli) pairs each text with its word and front end.
namespace vesperline::commandkit {

// "[--strategy=ga|greedy|proportional|dispatch]": "ga" and each rule-based strategy's
// label, lower-cased, in the registry's order.
const std::string& strategyUsage();

// Each command's usage text, as it follows "   or: " in the usage block and "Usage: " on
// a refused command line ("Vesperline set-planned --target=<name> ..."). The texts are
// printed as they stand, double quotes included. Those of plan, replan and feasibility
// are made from the planning flags' table (app/pipeline/PlanningFlags.h).
namespace Usage {
const std::string& setPlanned();
const std::string& addTargets();
const std::string& nearbyTargets();
const std::string& updateTarget();
const std::string& setTargetState();
const std::string& mosaicGrid();
const std::string& transits();
const std::string& reserveTransit();
}  // namespace Usage

// "Usage: " + a command's usage text.
std::string usageLine(std::string_view usage);

// A refused command line: the message as one line, then the command's usage line, both
// on `err`. Returns the exit code 1 for the front end to return.
int failCommand(std::string_view usage, std::string_view message, std::ostream& err);
// An incomplete command line: the usage line alone on `err`. Returns 1.
int failUsageOnly(std::string_view usage, std::ostream& err);

// A command line refused while its flags and paths were read: the message, then the usage
// line; no message means the usage line alone (a missing flag or path).
struct UsageFailure {
  std::optional<std::string> message;
  friend bool operator==(const UsageFailure&, const UsageFailure&) = default;
};
// Prints a refused command line as failCommand or failUsageOnly would. Returns 1.
int failUsage(std::string_view usage, const UsageFailure& failure, std::ostream& err);

}  // namespace vesperline::commandkit
