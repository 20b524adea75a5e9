/*
 * Turns the words after the command into checked arguments, runs the ranking and maps its outcome
 * to text and an exit code. readNearbyTargetsArgs gives the shared flag reader one rule per flag;
 * the --at rule relies on parseAt, which reads each half with readPart. runNearbyTargets starts
 * the ranking only when that yields arguments and not a usage failure.
 */
#include "app/nearby/NearbyTargetsFrontEnd.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "app/nearby/NearbyTargets.h"
#include "support/text/UnicodeText.h"

namespace vesperline::nearby {

namespace {

// A number as a standard floating-point reader takes it, the whole trimmed part:
// decimal notation, NaN or Infinity (refused afterwards as out of range), but no
// hexadecimal form.
std::optional<double> readPart(std::string_view part) {
  // Copied because strtod needs a terminating zero, which a string_view does not promise.
  const std::string text(text::trimSpaceAndControls(part));
  // Empty text has to be caught here: strtod would stop at its start, which is also its end, and
  // the check below would accept it as 0. strtod would also read "0x1F" as 31.
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Stopping early means something follows the number, as in "12.5h".
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::variant<std::pair<double, double>, std::string> parseAt(std::string_view value) {
  const std::string raw(value);
  const auto parts = commandkit::splitValue(value, '|');
  // The parts are indexed only when there are exactly two, so "10|20|30" is refused for its form.
  const auto ra = parts.size() == 2 ? readPart(parts[0]) : std::nullopt;
  const auto dec = parts.size() == 2 ? readPart(parts[1]) : std::nullopt;
  if (!ra || !dec) return "--at must be \"<raDeg>|<decDeg>\", got '" + raw + "'.";
  // "0|90" passes and "360|10" does not: RA excludes its upper end, while Dec includes both poles.
  if (!std::isfinite(*ra) || !std::isfinite(*dec) || !(*ra >= 0.0 && *ra < 360.0) || !(*dec >= -90.0 && *dec <= 90.0)) {
    return "--at must carry finite coordinates with RA in [0,360) and Dec in [-90,90], got '" + raw + "'.";
  }
  return std::pair<double, double>{*ra, *dec};
}

std::variant<NearbyTargetsArgs, UsageFailure> readNearbyTargetsArgs(const std::vector<std::string>& args) {
  NearbyTargetsArgs read;
  // Needed because the default point 0, 0 is itself valid and cannot show that --at is missing.
  bool haveAt = false;
  commandkit::FlagTable table;
  table.rules.push_back({"--at", [&](const commandkit::FlagParts& f) -> std::optional<std::string> {
                           auto at = parseAt(f.value);
                           if (auto* refusal = std::get_if<std::string>(&at)) return *refusal;
                           std::tie(read.raDeg, read.decDeg) = std::get<std::pair<double, double>>(at);
                           haveAt = true;
                           return std::nullopt;
                         }});
  table.rules.push_back({"--limit", [&](const commandkit::FlagParts& f) -> std::optional<std::string> {
                           // No lower bound is checked here; rank treats a limit below 1 as none.
                           read.limit = commandkit::parseWholeNumber(f.value);
                           if (!read.limit) return "--limit must be a whole number, got '" + f.value + "'.";
                           return std::nullopt;
                         }});
  const auto flags = commandkit::readFlags(args, table);
  if (const auto* refusal = std::get_if<commandkit::FlagRefusal>(&flags)) return UsageFailure{refusal->message};
  const auto& positionals = std::get<std::vector<std::string>>(flags);
  // Wrong positionals or a missing --at give a failure without a message, so only the usage line
  // is shown.
  if (positionals.size() != 2 || !haveAt) return UsageFailure{};
  read.configPath = positionals[0];
  read.reportPath = positionals[1];
  return read;
}

int runNearbyTargets(const std::vector<std::string>& args, const commandkit::CommandContext& ctx) {
  const auto read = readNearbyTargetsArgs(args);
  if (const auto* failure = std::get_if<UsageFailure>(&read)) {
    return commandkit::failUsage(commandkit::Usage::nearbyTargets(), *failure, ctx.err);
  }
  const auto& a = std::get<NearbyTargetsArgs>(read);
  const auto outcome = NearbyTargets::run(a.configPath, a.raDeg, a.decDeg, a.limit, a.reportPath);
  if (const auto* wrote = std::get_if<NearbyTargets::Wrote>(&outcome)) {
    ctx.out << wrote->summary << '\n';
    return 0;
  }
  // The outcome is one of two kinds and the success was handled above, so this get cannot throw.
  ctx.err << std::get<NearbyTargets::Failed>(outcome).message << '\n';
  return 1;
}

}  // namespace vesperline::nearby
