#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/FlagReader.h"
#include "app/cli/FrontEnd.h"
#include "app/loader/SiteResolver.h"
#include "support/text/Iso8601.h"

namespace vesperline::cli {

// The flags the transit commands share, each storing into the given slot.
namespace TransitFlags {
// `--night`: "YYYY-MM-DD" exactly as typed.
FlagRule night(std::optional<text::LocalDate>& into);
// `--horizon`: a path; a blank value clears an earlier one.
FlagRule horizon(std::optional<std::filesystem::path>& into);
// `--site-near`: "<lat>,<lon>[,<elev>]".
FlagRule siteNear(std::optional<loader::SiteNear>& into);
// `--baseline-minutes`: 30 or 60, blanks around it allowed.
FlagRule baselineMinutes(std::optional<std::int32_t>& into);
// A text flag that refuses a blank value with "<name> requires <noun phrase>.".
FlagRule nonBlank(const std::string& name, const std::string& nounPhrase, std::optional<std::string>& into);
}  // namespace TransitFlags

// The `transits` front end: reads its flags and the one config, chooses the elements
// store and whether to refresh it, runs the command and writes or prints the report.
// Exit 0 when the report was written or printed, 1 otherwise.
int runTransits(const std::vector<std::string>& args, const CommandContext& ctx);

}  // namespace vesperline::cli
