/*
 * Builds flag rules as closures that check one value and store it. Each closure holds a reference
 * to the caller's slot, so the slot must outlive the rule and the table that contains it. A
 * returned message is a refusal and leaves the slot as it was; nullopt means the value was
 * accepted. When a flag is repeated, a later accepted value replaces the earlier one.
 */
#include "app/commandkit/CommonFlags.h"

namespace vesperline::commandkit::CommonFlags {

FlagRule localDate(const std::string& name, std::optional<text::LocalDate>& into) {
  // The name is captured by copy because the parameter may be a temporary that is gone by the time
  // the rule runs.
  return FlagRule{name, [&into, name](const FlagParts& f) -> std::optional<std::string> {
                    const auto date = text::parseLocalDate(f.value);
                    if (!date) return invalidValueMessage(name, f.value, "YYYY-MM-DD");
                    into = date;
                    return std::nullopt;
                  }};
}

FlagRule wholeNumber(const std::string& name, std::int32_t least, std::int32_t most, const std::string& description,
                     std::optional<std::int32_t>& into) {
  return FlagRule{name, [&into, name, least, most, description](const FlagParts& f) -> std::optional<std::string> {
                    const std::optional<std::int32_t> n = parseWholeNumber(f.value);
                    // Both bounds are inclusive, and text that isn't a number gets the same
                    // message as a number out of range. With 1 to 7, "7" is stored while "0", "8"
                    // and "x" are refused.
                    if (!n || *n < least || *n > most) return invalidValueMessage(name, f.value, description);
                    into = n;
                    return std::nullopt;
                  }};
}

FlagRule nights(std::optional<std::int32_t>& into) {
  return wholeNumber("--nights", 1, 7, "a whole number from 1 to 7", into);
}

FlagRule horizon(std::optional<std::filesystem::path>& into) {
  return FlagRule{"--horizon", [&into](const FlagParts& f) -> std::optional<std::string> {
                    // A blank is accepted here, not refused, so a later blank value can undo a
                    // path given earlier on the same line.
                    if (isBlankValue(f.value)) {
                      into.reset();
                    } else {
                      into = std::filesystem::path(f.value);
                    }
                    return std::nullopt;
                  }};
}

FlagRule siteNear(std::optional<loader::SiteNear>& into) {
  return FlagRule{"--site-near", [&into](const FlagParts& f) -> std::optional<std::string> {
                    const auto point = loader::SiteNear::parse(f.value);
                    // The wording comes from SiteNear itself, not from invalidValueMessage.
                    if (!point) return loader::SiteNear::invalid(f.value);
                    into = point;
                    return std::nullopt;
                  }};
}

FlagRule nonBlank(const std::string& name, const std::string& nounPhrase, std::optional<std::string>& into) {
  return FlagRule{name, [&into, name, nounPhrase](const FlagParts& f) -> std::optional<std::string> {
                    if (isBlankValue(f.value)) return requiresMessage(name, nounPhrase);
                    // Stored exactly as typed: blanks around the text are kept, since the check
                    // above looks just for a wholly blank value.
                    into = f.value;
                    return std::nullopt;
                  }};
}

}  // namespace vesperline::commandkit::CommonFlags
