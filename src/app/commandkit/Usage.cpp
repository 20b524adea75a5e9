#include "app/commandkit/Usage.h"

#include <ostream>

#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::commandkit {

namespace {

struct CommandEntry {
  std::string_view word;
  std::string_view usage;  // empty: built (plan)
};

// Word and usage text of each command, in dispatch order. The usage texts are printed as
// they stand, double quotes included.
constexpr std::array<CommandEntry, COMMAND_COUNT> COMMANDS = {{
    {"replan",
     "Vesperline replan [--effort=fast|balanced|thorough] [--night-date=YYYY-MM-DD] "
     "[--collected=<collected-frames.json>] [--nights=<1-7>] [--schedule-report=<report.json>] "
     "[--exposure-variant=<name>] [--plan-selection=balanced|max-quality|max-utilization] "
     "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] [--overfill] "
     "[--until=<ISO-8601 instant, e.g. 2026-11-14T09:30:00Z>] [--plugin-capabilities=transit,orbitals,exoplanets] "
     "<config.json> <progress-snapshot.json> <live-conditions.json|none> <output-plan.json> "
     "[selection-preference.json]"},
    {"plan", ""},
    {"set-planned",
     "Vesperline set-planned --target=<name> --filter=<name> [--exposure=<seconds>] "
     "(--planned=<subframes> | --planned-hours=<hours>) <config.json>"},
    {"feasibility",
     "Vesperline feasibility [--night-date=YYYY-MM-DD] [--collected=<collected-frames.json>] [--nights=<1-7>] "
     "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] <config.json> <output-report.json>"},
    {"add-targets",
     "Vesperline add-targets --template=<name> (--mosaic-name=<name> | --target-name=<name>) "
     "--panel=\"<raDeg>|<decDeg>|<rotationDeg>\" [--panel=...] [--min-imaging-minutes=<n>] <config.json>"},
    {"nearby-targets", "Vesperline nearby-targets --at=\"<raDeg>|<decDeg>\" [--limit=<n>] <config.json> <out.json>"},
    {"update-target",
     "Vesperline update-target (--target-name=<name> | --mosaic-id=<uuid>) "
     "--panel=\"<raDeg>|<decDeg>|<rotationDeg>\" [--panel=...] <config.json>"},
    {"set-target-state",
     "Vesperline set-target-state (--target-name=<name> | --mosaic-id=<uuid>) [--category=ACTIVE|PLANNED] "
     "[--enabled=true|false] <config.json>"},
    {"mosaic-grid",
     "Vesperline mosaic-grid --mosaic-id=<uuid> [--sensor-px=<width>x<height>] [--arcsec-per-px=<x>] "
     "<config.json>"},
    {"transits",
     "Vesperline transits [--night=YYYY-MM-DD] [--refresh] [--horizon=<horizon.hrz>] "
     "[--site-near=<lat>,<lon>[,<elev>]] [--baseline-minutes=30|60] [--elements=<transit-elements.json>] "
     "[--out=<report.json>] <config.json>"},
    {"reserve-transit",
     "Vesperline reserve-transit --night=YYYY-MM-DD --planet=<name> --window-start=<ISO-8601 UTC> "
     "[--filter=<name>] [--exposure=<seconds>] [--max-exposure=<seconds>|0] [--replace=<reservation id>] "
     "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] [--baseline-minutes=30|60] [--to-floor] "
     "[--elements=<transit-elements.json>] --out=<container.json> <config.json>"},
}};

std::size_t indexOf(Command c) { return static_cast<std::size_t>(c); }

}  // namespace

const std::string_view EXAMPLE_CONFIG =
    "{\n"
    "  \"location\": { \"latitude\": 40.12, \"longitude\": -105.23, \"elevationMeters\": 1650 },\n"
    "  \"nightDate\": \"2026-07-15\",\n"
    "  \"targets\": [\n"
    "    {\n"
    "      \"name\": \"NGC 7293\",\n"
    "      \"filters\": [\n"
    "        { \"type\": \"Ha\",   \"integrationHours\": 5, \"exposureSeconds\": 300, \"gain\": 100, \"offset\": 10, "
    "\"readoutMode\": 1 },\n"
    "        { \"type\": \"OIII\", \"integrationHours\": 3, \"exposureSeconds\": 300, \"gain\": 100, \"offset\": 10 }\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"criteria\": {\n"
    "    \"minAltitudeDeg\": 20, \"minMoonSeparationDeg\": 30\n"
    "  }\n"
    "}";

const std::array<Command, COMMAND_COUNT>& allCommands() {
  static const std::array<Command, COMMAND_COUNT> all = [] {
    std::array<Command, COMMAND_COUNT> a{};
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) a[i] = static_cast<Command>(i);
    return a;
  }();
  return all;
}

std::string_view commandWord(Command c) { return COMMANDS[indexOf(c)].word; }

std::optional<Command> commandOfWord(std::string_view word) {
  for (Command c : allCommands()) {
    if (commandWord(c) == word) return c;
  }
  return std::nullopt;
}

const std::string& strategyUsage() {
  static const std::string text = [] {
    std::string words = "ga";
    for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) {
      words += "|" + text::toLowerCase(s->label());
    }
    return "[--strategy=" + words + "]";
  }();
  return text;
}

const std::string& planUsage() {
  static const std::string text =
      "Vesperline plan [--time-budget=<seconds>] [--night-date=YYYY-MM-DD] [--collected=<collected-frames.json>] "
      "[--nights=<1-7>] [--schedule-report=<report.json>] [--exposure-variant=<name>] "
      "[--plan-selection=balanced|max-quality|max-utilization] " +
      strategyUsage() +
      " [--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] "
      "[--plugin-capabilities=transit,orbitals,exoplanets] <config.json> <live-conditions.json|none> "
      "<output-plan.json> [selection-preference.json]";
  return text;
}

const std::string& usageText(Command c) {
  static const std::array<std::string, COMMAND_COUNT> texts = [] {
    std::array<std::string, COMMAND_COUNT> t;
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) t[i] = std::string(COMMANDS[i].usage);
    t[indexOf(Command::PLAN)] = planUsage();
    return t;
  }();
  return texts[indexOf(c)];
}

std::string usageLine(Command c) { return "Usage: " + usageText(c); }

void printUsageBlock(std::ostream& err) {
  err << "Usage: Vesperline <session-config.json>\n";
  // The block lists plan first, then the others in their dispatch order.
  err << "   or: " << planUsage() << "\n";
  for (Command c : allCommands()) {
    if (c != Command::PLAN) err << "   or: " << usageText(c) << "\n";
  }
  err << "Example config:\n";
  err << "\n" << EXAMPLE_CONFIG << "\n";
  err.flush();
}

int failCommand(Command c, std::string_view message, std::ostream& err) {
  err << message << "\n" << usageLine(c) << "\n";
  err.flush();
  return 1;
}

int failUsageOnly(Command c, std::ostream& err) {
  err << usageLine(c) << "\n";
  err.flush();
  return 1;
}

}  // namespace vesperline::commandkit
