#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commandkit/FlagReader.h"
#include "app/commandkit/GaBudget.h"
#include "app/pipeline/PlanPipeline.h"
#include "optimizer/EffortPreset.h"
#include "support/text/Iso8601.h"

// The flags of plan, replan and feasibility, each declared once as a row of one table:
// its name, its fragment of the usage texts, the rule that reads it into the command's
// PlanArgs, the commands it applies to and the refusal the others print. The usage texts
// and each command's flag reading are made from the table, so a new planning flag is one
// row, the PlanArgs member it fills and the code that reads that member.
//
// A usage error (a malformed number, date or instant, an empty path, an unknown flag, a
// bare "--") ends the reading at the first failing flag; a soft problem (an unknown
// effort, selection mode, strategy, overfill value or capability id) is a warning on the
// logger "Vesperline" and a fallback.
namespace vesperline::pipeline {

// The commands that read planning flags, as a set of bits.
enum PlanningCommand : unsigned { PLAN = 1U, REPLAN = 2U, FEASIBILITY = 4U };

// The test of one occurrence of a flag, which stores an accepted value itself and answers
// the refusal message of a value it does not accept (commandkit::FlagRule::accept).
using FlagReading = std::function<std::optional<std::string>(const commandkit::FlagParts&)>;

// One planning flag.
struct PlanningFlag {
  std::string name;   // "--nights"
  std::string usage;  // its fragment of the usage texts: "[--nights=<1-7>]"
  // The reading of one occurrence into `into`.
  std::function<FlagReading(PlanArgs& into)> read;
  unsigned appliesTo = 0;  // the commands that take it
  unsigned usageOf = 0;    // the commands whose usage text shows it (a subset of appliesTo)
  // The commands that read the flag like their own but refuse it once the command line
  // is complete, and the line they print (without the usage line).
  unsigned refusedBy = 0;
  std::string refusal;
  // The flag that sets how long the search runs: a command's usage text opens with it.
  bool leadsUsage = false;
};

// The table, in the order an unrecognized-flag message lists the names.
const std::vector<PlanningFlag>& planningFlags();

// "Vesperline plan [--time-budget=<seconds>] ... [selection-preference.json]": the
// command's word, its flags' fragments (the leading one first, the rest in the table's
// order), then its file arguments.
const std::string& planningUsage(PlanningCommand command);

// A command line read for one command: the flag values in PlanArgs, and the arguments
// that are not flags, in the order typed.
struct PlanningLine : PlanArgs {
  std::vector<std::string> positional;

  friend bool operator==(const PlanningLine&, const PlanningLine&) = default;
};

// Reads the arguments after the command word by the rows `command` takes or refuses,
// over `defaults`. Warnings are written as the flags come, so a usage error follows the
// warnings of the flags before it.
std::variant<PlanningLine, commandkit::FlagRefusal> readPlanningFlags(const std::vector<std::string>& args,
                                                                       PlanningCommand command,
                                                                       const PlanArgs& defaults = {});

// The refusal line of the first row (in the table's order) that `command` refuses and
// `args` holds, if any.
std::optional<std::string> refusedFlag(const std::vector<std::string>& args, PlanningCommand command);

// "--until": an ISO-8601 date-time with its offset (Z or ±hh:mm), seconds and fraction
// optional, blanks around it trimmed. The refusal names the value as given.
std::variant<text::Instant, commandkit::FlagRefusal> parseUntil(std::string_view value);

// "--strategy": trimmed; empty, "ga" or "optimizer" (any case) is the genetic search
// (null), else the registry's first strategy whose id or label matches ignoring case,
// else null.
const optimizer::PlanStrategy* resolveStrategy(std::string_view value);

// The genetic search's budget: fixed generations (with their population, else the
// preset's) win and drop any time budget; else a time budget runs 2000 generations of
// 100 under it; else the effort preset's generations and population.
commandkit::GaBudget resolveGaBudget(std::optional<std::int64_t> timeBudgetSec, optimizer::ReplanEffortPreset effort,
                                     std::optional<std::int32_t> fixedGenerations,
                                     std::optional<std::int32_t> fixedPopulation);

}  // namespace vesperline::pipeline
