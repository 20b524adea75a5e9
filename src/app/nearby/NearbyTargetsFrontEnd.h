#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commandkit/CommandContext.h"
#include "app/commandkit/Usage.h"

// The command-line side of nearby-targets: its two flags, the usage failures and what
// it prints.
namespace vesperline::nearby {

struct NearbyTargetsArgs {
  std::string configPath;  // the first positional argument, as typed
  double raDeg = 0.0;      // finite, in [0, 360)
  double decDeg = 0.0;     // finite, in [-90, 90]
  std::optional<std::int32_t> limit;
  std::string reportPath;  // the second positional argument, as typed
  friend bool operator==(const NearbyTargetsArgs&, const NearbyTargetsArgs&) = default;
};

// A refused command line (the message and the usage line, or the usage line alone).
using commandkit::UsageFailure;

// An --at value "<raDeg>|<decDeg>": the point, or the refusal (first the form, then the
// range).
std::variant<std::pair<double, double>, std::string> parseAt(std::string_view value);

std::variant<NearbyTargetsArgs, UsageFailure> readNearbyTargetsArgs(const std::vector<std::string>& args);

// The command's front end as dispatch calls it (a commandkit::CommandHandler): the summary on
// standard output and 0, or the refusal or the command's failure on the error stream and 1.
int runNearbyTargets(const std::vector<std::string>& args, const commandkit::CommandContext& ctx);

}  // namespace vesperline::nearby
