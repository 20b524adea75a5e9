#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "app/commandkit/FlagReader.h"
#include "app/loader/SiteResolver.h"
#include "support/text/Iso8601.h"

namespace vesperline::commandkit {

// The flag rules several commands share, each storing an accepted value into the given
// slot; one rule per flag, so every command accepts and refuses a value alike.
namespace CommonFlags {
// A date flag (`--night`, `--night-date`): "YYYY-MM-DD" exactly as typed; refused with
// "Invalid <name> '<value>' — expected YYYY-MM-DD.".
FlagRule localDate(const std::string& name, std::optional<text::LocalDate>& into);
// A whole number (as parseWholeNumber reads it) from `least` to `most`; refused with
// "Invalid <name> '<value>' — expected <description>.". A `most` of UNBOUNDED leaves it
// open above.
inline constexpr std::int32_t UNBOUNDED = std::numeric_limits<std::int32_t>::max();
FlagRule wholeNumber(const std::string& name, std::int32_t least, std::int32_t most, const std::string& description,
                     std::optional<std::int32_t>& into);
// `--nights`: a whole number from 1 to 7.
FlagRule nights(std::optional<std::int32_t>& into);
// `--horizon`: a path; a blank value clears an earlier one.
FlagRule horizon(std::optional<std::filesystem::path>& into);
// `--site-near`: "<lat>,<lon>[,<elev>]".
FlagRule siteNear(std::optional<loader::SiteNear>& into);
// A text flag that refuses a blank value with "<name> requires <noun phrase>.".
FlagRule nonBlank(const std::string& name, const std::string& nounPhrase, std::optional<std::string>& into);
}  // namespace CommonFlags

}  // namespace vesperline::commandkit
