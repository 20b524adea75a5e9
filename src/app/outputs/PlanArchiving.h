#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/PlanArchive.h"
#include "support/text/Iso8601.h"

namespace vesperline::outputs {

// The plan archive as a planning run calls it, right after it wrote the plan file:
// archives the file's bytes as read back (PlanArchive::readBack) in the config's "plans"
// store, the line of a plan that could not be kept going to the run diagnostics. `kind`
// is "vesperline-plan" for a plan run and "replan" for a replan run; `planner` the
// rule-based strategy's id, or "ga" for the genetic search. Answers the archive id, or
// none; never throws.
std::optional<std::string> archivePlan(const std::filesystem::path& configFile, const std::string& kind,
                                       const text::LocalDate& nightDate, const std::string& planFileName,
                                       const store::PlanArchive::PlanBytes& planBytes, const std::string& planner);

}  // namespace vesperline::outputs
