/*
 * Picks the stored, non-blank text that names a target and puts its category into a word, where
 * whatever is not ACTIVE reads as "Planned".
 */
#include "app/config/TargetNaming.h"

#include "support/text/UnicodeText.h"

namespace vesperline::TargetNaming {

std::optional<std::string> displayName(const TargetConfig& target) {
  if (target.name && !text::isBlank(*target.name)) return target.name;
  if (target.simbadId && !text::isBlank(*target.simbadId)) return target.simbadId;
  return std::nullopt;
}

std::string categoryLabel(TargetCategory category) { return category == TargetCategory::ACTIVE ? "Active" : "Planned"; }

}  // namespace vesperline::TargetNaming
