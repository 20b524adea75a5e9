/*
 * Supplies the usage texts and prints them when a command line is refused. Each text is a
 * function-local static, made at its first call and handed out by reference, so a view of it stays
 * valid while the program runs. On a refusal, failUsage picks failCommand or failUsageOnly; both
 * take their last line from usageLine, write to the stream they are given and return 1.
 */
#include "app/commandkit/Usage.h"

#include <ostream>

#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::commandkit {

const std::string& strategyUsage() {
  // The lambda runs once, at the first call, so the registry's labels are read a single time and
  // later calls return the same string.
  static const std::string text = [] {
    std::string words = "ga";
    // Each label brings its own leading bar, so no separator has to be trimmed at the end; with no
    // registered strategy the text would be "[--strategy=ga]".
    for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) {
      words += "|" + text::toLowerCase(s->label());
    }
    return "[--strategy=" + words + "]";
  }();
  return text;
}

namespace Usage {

const std::string& setPlanned() {
  // The adjacent literals are joined into one line by the language, so each piece but the last
  // must end with its own space.
  static const std::string text =
      "Vesperline set-planned --target=<name> --filter=<name> [--exposure=<seconds>] "
      "(--planned=<subframes> | --planned-hours=<hours>) <config.json>";
  return text;
}

const std::string& addTargets() {
  // The double quotes belong to the printed text: in a shell an unquoted | in the panel value
  // would start a pipe.
  static const std::string text =
      "Vesperline add-targets --template=<name> (--mosaic-name=<name> | --target-name=<name>) "
      "--panel=\"<raDeg>|<decDeg>|<rotationDeg>\" [--panel=...] [--min-imaging-minutes=<n>] <config.json>";
  return text;
}

const std::string& nearbyTargets() {
  static const std::string text =
      "Vesperline nearby-targets --at=\"<raDeg>|<decDeg>\" [--limit=<n>] <config.json> <out.json>";
  return text;
}

const std::string& updateTarget() {
  static const std::string text =
      "Vesperline update-target (--target-name=<name> | --mosaic-id=<uuid>) "
      "--panel=\"<raDeg>|<decDeg>|<rotationDeg>\" [--panel=...] <config.json>";
  return text;
}

const std::string& setTargetState() {
  static const std::string text =
      "Vesperline set-target-state (--target-name=<name> | --mosaic-id=<uuid>) [--category=ACTIVE|PLANNED] "
      "[--enabled=true|false] <config.json>";
  return text;
}

const std::string& mosaicGrid() {
  static const std::string text =
      "Vesperline mosaic-grid --mosaic-id=<uuid> [--sensor-px=<width>x<height>] [--arcsec-per-px=<x>] "
      "<config.json>";
  return text;
}

const std::string& transits() {
  static const std::string text =
      "Vesperline transits [--night=YYYY-MM-DD] [--refresh] [--horizon=<horizon.hrz>] "
      "[--site-near=<lat>,<lon>[,<elev>]] [--baseline-minutes=30|60] [--elements=<transit-elements.json>] "
      "[--out=<report.json>] <config.json>";
  return text;
}

const std::string& reserveTransit() {
  // Here --out stands without brackets, as a flag that must be given, while the transits text
  // shows it as optional.
  static const std::string text =
      "Vesperline reserve-transit --night=YYYY-MM-DD --planet=<name> --window-start=<ISO-8601 UTC> "
      "[--filter=<name>] [--exposure=<seconds>] [--max-exposure=<seconds>|0] [--replace=<reservation id>] "
      "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] [--baseline-minutes=30|60] [--to-floor] "
      "[--elements=<transit-elements.json>] --out=<container.json> <config.json>";
  return text;
}

}  // namespace Usage

std::string usageLine(std::string_view usage) { return "Usage: " + std::string(usage); }

int failCommand(std::string_view usage, std::string_view message, std::ostream& err) {
  err << message << "\n" << usageLine(usage) << "\n";
  err.flush();
  return 1;
}

int failUsageOnly(std::string_view usage, std::ostream& err) {
  err << usageLine(usage) << "\n";
  err.flush();
  return 1;
}

int failUsage(std::string_view usage, const UsageFailure& failure, std::ostream& err) {
  // The test is whether a message is present, not whether it has text: an empty but present
  // message still prints its own blank line before the usage line.
  return failure.message ? failCommand(usage, *failure.message, err) : failUsageOnly(usage, err);
}

}  // namespace vesperline::commandkit
