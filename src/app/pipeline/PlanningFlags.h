#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commandkit/CliFlags.h"
#include "app/commandkit/GaBudget.h"
#include "app/commandkit/FlagReader.h"
#include "optimizer/EffortPreset.h"
#include "support/text/Iso8601.h"

// The flags that plan and replan share: "--name=value" options and positional file
// arguments, read into one CliFlags record. A usage error (a malformed number, date or
// instant, an empty path, an unknown flag, a bare "--") ends the reading at the first
// failing flag; a soft problem (an unknown effort, selection mode, strategy, overfill
// value or capability id) is a warning on the logger "Vesperline" and a fallback.
namespace vesperline::pipeline {

// Reads the arguments after the command word. Warnings are written as the flags come,
// so a usage error follows the warnings of the flags before it.
std::variant<commandkit::CliFlags, commandkit::FlagRefusal> parseCliFlags(const std::vector<std::string>& args);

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
