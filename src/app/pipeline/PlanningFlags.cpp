/*
 * Turns the arguments of the planning commands into one filled argument record, and makes their
 * usage texts, from a single table of flag rows. A row holds a factory that, given the record to
 * fill, returns a closure writing into it, so reading a command line means picking the rows for
 * the command, binding them to a fresh record and handing them to the shared flag reader. A flag a
 * command refuses is still bound and read like its own; the refusal comes from a separate scan of
 * the raw arguments. The table and usage texts are built once, on first use, and shared
 * afterwards.
 */
#include "app/pipeline/PlanningFlags.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "app/commandkit/CommonFlags.h"
#include "app/commandkit/Usage.h"
#include "app/loader/LoaderLog.h"
#include "export/TransitExport.h"
#include "optimizer/PlanSelection.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::pipeline {

namespace {

using commandkit::FlagRefusal;

// Compares characters directly, so the answer does not depend on the locale and a negative char
// from a non-ASCII byte is simply not a digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits, optionally after "+", within 64 bits; nothing else (no blanks, no "-").
std::optional<std::int64_t> plusDigits(std::string_view value) {
  std::size_t i = value.starts_with('+') ? 1 : 0;
  // Catches both the empty string and a lone "+", which would otherwise skip the loop and read as
  // 0.
  if (i == value.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < value.size(); ++i) {
    if (!isDigit(value[i])) return std::nullopt;
    const int d = value[i] - '0';
    // Tests before multiplying, because signed overflow is undefined. With v = 922337203685477580,
    // a next digit of 7 gives exactly the 64-bit maximum and passes, while 8 lowers the limit to
    // ...579 and is refused.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A named function rather than a direct call, so that it can also be passed as the callback that
// the capability parser reports to.
void warn(const std::string& line) { loader::loaderWarn(line); }

// Reads `n` digits at `i` into `out`.
bool digitsAt(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  // On failure neither the position nor the output changes; both are written only after all n
  // digits have been checked.
  if (i + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDigit(s[i + k])) return false;
    v = v * 10 + (s[i + k] - '0');
  }
  i += n;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "YYYY-MM-DDTHH:MM[:SS[.fraction]](Z|±HH:MM)", fields strict.
std::optional<text::Instant> offsetDateTime(std::string_view s) {
  // The date must fill the first ten characters, since reading goes on at the fixed index 10. The
  // size test that follows stops a shorter text before it is indexed there.
  const std::optional<text::LocalDate> date = text::parseLocalDate(s.substr(0, std::min<std::size_t>(10, s.size())));
  if (!date) return std::nullopt;
  std::size_t i = 10;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't')) return std::nullopt;
  ++i;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nano = 0;
  if (!digitsAt(s, i, 2, hour) || !literal(s, i, ':') || !digitsAt(s, i, 2, minute)) return std::nullopt;
  // Two digits allow up to 99, so the ranges are checked here: 23:59 is the last minute accepted,
  // and 24:00 is refused, as is a second of 60 below.
  if (hour > 23 || minute > 59) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!digitsAt(s, i, 2, second) || second > 59) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t digits = 0;
      // The first fraction digit is worth 100,000,000 ns and each later one a tenth of that: ".25"
      // gives 2 * 100,000,000 + 5 * 10,000,000 = 250,000,000. The ninth digit is worth 1 ns, and a
      // tenth is refused rather than dropped.
      std::int32_t scale = 100'000'000;
      while (i < s.size() && isDigit(s[i])) {
        if (++digits > 9) return std::nullopt;
        nano += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      // A point with no digit after it, as in "09:30:00.Z", is refused.
      if (digits == 0) return std::nullopt;
    }
  }
  std::int64_t offsetSec = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool negative = s[i++] == '-';
    int oh = 0;
    int om = 0;
    if (!digitsAt(s, i, 2, oh) || !literal(s, i, ':') || !digitsAt(s, i, 2, om)) return std::nullopt;
    // The limit is on the whole offset, in either direction: 18:00 passes, 18:01 does not. It also
    // rules out the hours up to 99 that two digits could spell.
    if (om > 59 || oh * 60 + om > 18 * 60) return std::nullopt;
    offsetSec = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * text::SECONDS_PER_HOUR + om * 60);
  } else {
    // Without an offset the text is only a local time and names no instant, so no zone is assumed.
    return std::nullopt;
  }
  // Anything left after the offset makes the whole value invalid.
  if (i != s.size()) return std::nullopt;
  // Local time is UTC plus the offset, so the offset is subtracted: 09:30:00+02:00 is 34200 - 7200
  // = 27000 seconds into the day, 07:30:00Z. The nanoseconds stay apart and count forward from
  // that second, even before 1970.
  const std::int64_t epoch = date->epochDay() * text::SECONDS_PER_DAY + hour * text::SECONDS_PER_HOUR + minute * 60 + second - offsetSec;
  return text::Instant{epoch, nano};
}

std::string strategyList() {
  std::string out;
  for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) {
    if (!out.empty()) out += ", ";
    out += s->id() + " (" + s->label() + ")";
  }
  return out;
}

// Expects text already trimmed. It is kept apart from the lookup because a null strategy has two
// meanings, the genetic search asked for or a name not found, and only the second deserves a
// warning.
bool namesGeneticSearch(std::string_view trimmed) {
  return trimmed.empty() || text::equalsIgnoreCase(trimmed, "ga") || text::equalsIgnoreCase(trimmed, "optimizer");
}

}  // namespace

std::variant<text::Instant, FlagRefusal> parseUntil(std::string_view value) {
  if (std::optional<text::Instant> at = offsetDateTime(text::trimSpaceAndControls(value))) return *at;
  return FlagRefusal{"Invalid --until '" + std::string(value) +
                     "' — expected an ISO-8601 instant with its zone, e.g. 2026-11-14T09:30:00Z."};
}

const optimizer::PlanStrategy* resolveStrategy(std::string_view value) {
  const std::string_view t = text::trimSpaceAndControls(value);
  if (namesGeneticSearch(t)) return nullptr;
  return optimizer::PlanStrategyRegistry::find(t);
}

namespace {

using Refusal = std::optional<std::string>;

// A path flag that refuses a blank value, shown as '' whatever blanks were typed.
FlagReading pathFlag(const std::string& name, const std::string& expected,
                     std::optional<std::filesystem::path>& into) {
  // The name and the expected text are copied because the closure outlives this call; the target
  // is held by reference, so the record it belongs to must stay in place while flags are read. A
  // value that is not blank is stored as typed, without trimming.
  return [&into, name, expected](const commandkit::FlagParts& p) -> Refusal {
    if (text::isBlank(p.value)) return commandkit::invalidValueMessage(name, "", expected);
    into = std::filesystem::path(p.value);
    return std::nullopt;
  };
}

std::vector<PlanningFlag> makeTable() {
  using commandkit::FlagParts;
  namespace CommonFlags = commandkit::CommonFlags;
  const unsigned PLANNING = PLAN | REPLAN;
  const unsigned ALL = PLAN | REPLAN | FEASIBILITY;
  // Makes two rows with one name. Their command sets do not overlap, so a single command binds
  // just one of them; a command listed in both would get the flag twice.
  const auto collected = [](unsigned commands, std::string expected) {
    return PlanningFlag{.name = "--collected",
                        .usage = "[--collected=<collected-frames.json>]",
                        .read = [expected](PlanArgs& a) { return pathFlag("--collected", expected, a.collectedFile); },
                        .appliesTo = commands,
                        .usageOf = commands};
  };
  return {
      {.name = "--effort",
       .usage = "[--effort=fast|balanced|thorough]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           const auto effort = optimizer::ReplanEffortPreset::parse(p.value);
           if (!effort) warn("Unrecognized --effort value '" + p.value + "' — defaulting to Fast.");
           // An unknown value does not leave the earlier setting alone: FAST is written over
           // whatever the defaults or a previous occurrence had stored.
           a.effort = effort.value_or(optimizer::ReplanEffortPreset::FAST);
           return std::nullopt;
         };
       },
       .appliesTo = REPLAN,
       .usageOf = REPLAN,
       .refusedBy = PLAN,
       .refusal = "--effort does not apply to `plan`, which is governed by --time-budget. Use "
                  "--time-budget=<seconds>, or use `replan` if you want an effort preset.",
       .leadsUsage = true},
      {.name = "--night-date",
       .usage = "[--night-date=YYYY-MM-DD]",
       .read = [](PlanArgs& a) { return CommonFlags::localDate("--night-date", a.nightDate).accept; },
       .appliesTo = ALL,
       .usageOf = ALL},
      // replan takes a time budget too, though its usage text offers the effort presets.
      {.name = "--time-budget",
       .usage = "[--time-budget=<seconds>]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           // "90" and "+90" both give 90. "-5", "1.5" and " 90" fail in the digit reader, and "0"
           // passes it but is refused by the lower bound.
           const std::optional<std::int64_t> s = plusDigits(p.value);
           if (!s || *s < 1) {
             return "Invalid --time-budget '" + p.value + "' — expected a positive whole number of seconds.";
           }
           a.timeBudgetSec = s;
           return std::nullopt;
         };
       },
       .appliesTo = PLANNING,
       .usageOf = PLAN,
       .leadsUsage = true},
      // feasibility's refusal of a blank value names the file in its own words.
      collected(PLANNING, "a path to a collected-frames JSON file"),
      collected(FEASIBILITY, "a path to the collected-frames file"),
      {.name = "--nights",
       .usage = "[--nights=<1-7>]",
       .read = [](PlanArgs& a) { return CommonFlags::nights(a.nights).accept; },
       .appliesTo = ALL,
       .usageOf = ALL},
      {.name = "--schedule-report",
       .usage = "[--schedule-report=<report.json>]",
       .read = [](PlanArgs& a) {
         return pathFlag("--schedule-report", "a path to write the report to", a.scheduleReportFile);
       },
       .appliesTo = PLANNING,
       .usageOf = PLANNING},
      {.name = "--exposure-variant",
       .usage = "[--exposure-variant=<name>]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           // A blank value is not an error here: it clears the variant, including one that came
           // from the defaults.
           a.exposureVariant = text::isBlank(p.value) ? std::nullopt : std::optional<std::string>(p.value);
           return std::nullopt;
         };
       },
       .appliesTo = PLANNING,
       .usageOf = PLANNING},
      {.name = "--plan-selection",
       .usage = "[--plan-selection=balanced|max-quality|max-utilization]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           const auto selection = optimizer::PlanSelectionMode::parse(std::string_view(p.value));
           if (!selection) {
             warn("Unrecognized --plan-selection value '" + p.value + "' — defaulting to " +
                  std::string(optimizer::PlanSelectionMode(optimizer::PlanSelectionMode::BALANCED).label()) +
                  ".");
           }
           a.planSelection = selection.value_or(optimizer::PlanSelectionMode::BALANCED);
           return std::nullopt;
         };
       },
       .appliesTo = PLANNING,
       .usageOf = PLANNING},
      {.name = "--strategy",
       .usage = commandkit::strategyUsage(),
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           a.strategy = resolveStrategy(p.value);
           // Null alone cannot tell the cases apart, so the name is tested again: " GA " gives
           // null silently, while an unknown name gives null with a warning that lists the known
           // strategies.
           if (!a.strategy && !namesGeneticSearch(text::trimSpaceAndControls(p.value))) {
             warn("Unrecognized --strategy value '" + p.value +
                  "' — planning with the genetic algorithm instead. Known: " + strategyList());
           }
           return std::nullopt;
         };
       },
       .appliesTo = PLAN,
       .usageOf = PLAN,
       .refusedBy = REPLAN,
       .refusal = "--strategy does not apply to `replan`, which always re-solves with the genetic algorithm. A "
                  "deterministic planner would reproduce the ordering it already chose."},
      {.name = "--horizon",
       .usage = "[--horizon=<horizon.hrz>]",
       .read = [](PlanArgs& a) { return CommonFlags::horizon(a.horizonFile).accept; },
       .appliesTo = ALL,
       .usageOf = ALL},
      {.name = "--site-near",
       .usage = "[--site-near=<lat>,<lon>[,<elev>]]",
       .read = [](PlanArgs& a) { return CommonFlags::siteNear(a.siteNear).accept; },
       .appliesTo = ALL,
       .usageOf = ALL},
      {.name = "--overfill",
       .usage = "[--overfill]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           const std::string o = text::toLowerCase(text::trimSpaceAndControls(p.value));
           // An empty or blank value switches the mode on, as does "TRUE" in any case. Any other
           // value, "false" included, writes false, so it also undoes a true stored before.
           if (o.empty() || o == "true") {
             a.overfill = true;
           } else {
             if (o != "false") warn("Unrecognized --overfill value '" + p.value + "' — overfill stays off.");
             a.overfill = false;
           }
           return std::nullopt;
         };
       },
       .appliesTo = REPLAN,
       .usageOf = REPLAN,
       .refusedBy = PLAN,
       .refusal = "--overfill does not apply to `plan`; it is a `replan` mode for filling the rest of a night once "
                  "every enabled Active target is finished."},
      {.name = "--until",
       .usage = "[--until=<ISO-8601 instant, e.g. 2026-11-14T09:30:00Z>]",
       .read = [](PlanArgs& a) -> FlagReading {
         return [&a](const FlagParts& p) -> Refusal {
           auto until = parseUntil(p.value);
           // The refusal leaves before the assignment, so a bad value never touches the stored
           // instant.
           if (auto* refusal = std::get_if<FlagRefusal>(&until)) return std::move(refusal->message);
           a.until = std::get<text::Instant>(until);
           return std::nullopt;
         };
       },
       .appliesTo = REPLAN,
       .usageOf = REPLAN,
       .refusedBy = PLAN,
       .refusal = "--until does not apply to `plan`; it is a `replan` option that ends tonight's planning window "
                  "early."},
      {.name = "--plugin-capabilities",
       .usage = "[--plugin-capabilities=transit,orbitals,exoplanets]",
       .read = [](PlanArgs& a) -> FlagReading {
         // Each id once, in the order first typed.
         return [&a](const FlagParts& p) -> Refusal {
           // Ids are added to those already held, so repeated flags build up: "transit,orbitals"
           // and then "orbitals,exoplanets" gives transit, orbitals, exoplanets. The linear search
           // keeps the typed order, which a sorted set would lose.
           std::vector<std::string>& set = a.pluginCapabilities;
           for (std::string& id : exporter::PluginCapabilities::parse(p.value, warn)) {
             if (std::find(set.begin(), set.end(), id) == set.end()) set.push_back(std::move(id));
           }
           return std::nullopt;
         };
       },
       .appliesTo = PLANNING,
       .usageOf = PLANNING},
  };
}

// The rows a command reads: those it takes and those it refuses.
bool reads(const PlanningFlag& flag, PlanningCommand command) {
  // Refused rows count as readable so that such a flag is not taken for an unknown one. For
  // --effort the bits are 2 | 1 = 3: plan (1) and replan (2) both match, but feasibility (4) does
  // not, and there the flag is unknown.
  return ((flag.appliesTo | flag.refusedBy) & command) != 0;
}

// Both views must point at string literals or other storage that lasts, since the struct owns no
// text.
struct CommandWords {
  std::string_view word;
  std::string_view files;
};

CommandWords wordsOf(PlanningCommand command) {
  switch (command) {
    case PLAN:
      return {"plan", "<config.json> <live-conditions.json|none> <output-plan.json> [selection-preference.json]"};
    case REPLAN:
      return {"replan",
              "<config.json> <progress-snapshot.json> <live-conditions.json|none> <output-plan.json> "
              "[selection-preference.json]"};
    case FEASIBILITY:
      break;
  }
  return {"feasibility", "<config.json> <output-report.json>"};
}

std::string makeUsage(PlanningCommand command) {
  const CommandWords words = wordsOf(command);
  std::string text = "Vesperline " + std::string(words.word);
  // Two passes over the table put the leading flags first without reordering it. Only usageOf
  // decides what is shown, so replan's text opens with --effort and leaves out --time-budget,
  // though replan accepts it; feasibility has no leading flag and starts with --night-date.
  for (const bool leading : {true, false}) {
    for (const PlanningFlag& flag : planningFlags()) {
      if ((flag.usageOf & command) != 0 && flag.leadsUsage == leading) text += " " + flag.usage;
    }
  }
  return text + " " + std::string(words.files);
}

}  // namespace

const std::vector<PlanningFlag>& planningFlags() {
  // A local static is built on the first call, safely even if threads race, and lives until the
  // program ends, so the returned reference stays valid.
  static const std::vector<PlanningFlag> table = makeTable();
  return table;
}

const std::string& planningUsage(PlanningCommand command) {
  // The first call builds all three texts, whichever command it asks for.
  static const std::string plan = makeUsage(PLAN);
  static const std::string replan = makeUsage(REPLAN);
  static const std::string feasibility = makeUsage(FEASIBILITY);
  switch (command) {
    case PLAN:
      return plan;
    case REPLAN:
      return replan;
    case FEASIBILITY:
      break;
  }
  return feasibility;
}

std::variant<PlanningLine, FlagRefusal> readPlanningFlags(const std::vector<std::string>& args,
                                                          PlanningCommand command, const PlanArgs& defaults) {
  PlanningLine line;
  // Copies the defaults into the base part only; the positional arguments start empty. It must
  // come before the reading, or the defaults would overwrite the values typed.
  static_cast<PlanArgs&>(line) = defaults;
  commandkit::FlagTable table{{}, true};
  for (const PlanningFlag& flag : planningFlags()) {
    // Each bound closure refers to the local line, so the line must not be moved or copied
    // elsewhere until the reader has finished. The rules keep the table's order.
    if (reads(flag, command)) table.rules.push_back({flag.name, flag.read(line)});
  }
  auto read = commandkit::readFlags(args, table);
  // On a usage error the partly filled line is dropped and only the refusal leaves.
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return std::move(*refusal);
  line.positional = std::get<std::vector<std::string>>(std::move(read));
  return line;
}

// Looks only at flag names in the raw arguments, not at their values, and goes by table order:
// plan given --until and then --effort reports --effort, whose row comes first.
std::optional<std::string> refusedFlag(const std::vector<std::string>& args, PlanningCommand command) {
  for (const PlanningFlag& flag : planningFlags()) {
    if ((flag.refusedBy & command) == 0) continue;
    const bool given = std::any_of(args.begin(), args.end(), [&flag](const std::string& a) {
      // The flag test comes first, so a positional argument is never split or compared as a name.
      return commandkit::isFlag(a) && commandkit::splitFlag(a).name == flag.name;
    });
    if (given) return flag.refusal;
  }
  return std::nullopt;
}

commandkit::GaBudget resolveGaBudget(std::optional<std::int64_t> timeBudgetSec, optimizer::ReplanEffortPreset effort,
                              std::optional<std::int32_t> fixedGenerations,
                              std::optional<std::int32_t> fixedPopulation) {
  // Five generations with a population of 40 and a 180 s budget give 5, 40 and no time limit. If
  // only the generations are fixed, the population comes from the effort preset.
  if (fixedGenerations) {
    return commandkit::GaBudget{.timeBudgetSec = std::nullopt,
                         .generations = *fixedGenerations,
                         .population = fixedPopulation.value_or(effort.population()),
                         .fixed = true};
  }
  if (timeBudgetSec) {
    // The effort preset plays no part once a time budget is given.
    return commandkit::GaBudget{.timeBudgetSec = timeBudgetSec, .generations = 2000, .population = 100, .fixed = false};
  }
  // A fixed population without fixed generations has no effect, either here or under a time
  // budget.
  return commandkit::GaBudget{.timeBudgetSec = std::nullopt,
                       .generations = effort.generations(),
                       .population = effort.population(),
                       .fixed = false};
}

}  // namespace vesperline::pipeline
