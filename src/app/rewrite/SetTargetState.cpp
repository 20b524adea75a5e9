/*
 * Moves a target or a whole mosaic to another category, switches it on or off, or both. run passes
 * apply to configedit::runEdit; apply selects targets by display name or mosaic id and goes
 * through its refusals before it copies and changes the config. The describe functions then word
 * the summary from the targets as they were before the change. Completion is checked across the
 * whole mosaic, while changes are written to the selected targets only.
 */
#include "app/rewrite/SetTargetState.h"

#include "app/config/TargetNaming.h"
#include "app/configedit/EditText.h"
#include "app/rules/timebound/TimeBound.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::rewrite {

using configedit::Failed;
using configedit::distinct;
using configedit::join;
using configedit::sortedByCode;

using TargetNaming::categoryLabel;

namespace {

// Begins with a space because it is appended directly to a finished sentence.
const std::string NOTHING_CHANGED = " Nothing was changed.";

// "Mosaic '<mosaicName>'" (the id when it has no name).
std::string mosaicSubject(const TargetConfig& t, const std::string& fallbackId) {
  return "Mosaic '" + t.mosaicName.value_or(fallbackId) + "'";
}

}  // namespace

// Compares with the enum's names regardless of case and surrounding blanks; an unknown word gives
// nullopt, leaving the error to the caller.
std::optional<TargetCategory> SetTargetState::parseCategory(const std::string& text) {
  const std::string t(text::trimSpaceAndControls(text));
  for (const auto& [value, name] : codec::EnumNames<TargetCategory>::values()) {
    if (text::equalsIgnoreCase(name, t)) return value;
  }
  return std::nullopt;
}

// Accepts just "true" and "false" in any case; words such as "yes" or "1" give nullopt.
std::optional<bool> SetTargetState::parseEnabled(const std::string& text) {
  const std::string t = text::toLowerCase(text::trimSpaceAndControls(text));
  if (t == "true") return true;
  if (t == "false") return false;
  return std::nullopt;
}

std::string SetTargetState::panelName(const TargetConfig& target) {
  if (target.panelLabel && !text::isBlank(*target.panelLabel)) return *target.panelLabel;
  return TargetNaming::displayName(target).value_or("?");
}

std::string SetTargetState::plural(std::size_t count, const std::string& word) {
  return count == 1 ? "1 " + word : std::to_string(count) + " " + word + "s";
}

// Works on the state before the change, so a target already in the new category counts as not
// moving. If only some move, they are named: two of three panels give "... for P1, P2 (the rest
// were already ...)".
std::string SetTargetState::describeCategory(const std::vector<TargetConfig>& before, TargetCategory to) {
  std::vector<const TargetConfig*> moving;
  for (const TargetConfig& t : before) {
    if (t.category != to) moving.push_back(&t);
  }
  if (moving.empty()) return "already " + categoryLabel(to);
  const std::string change = categoryLabel(moving.front()->category) + " → " + categoryLabel(to);
  if (moving.size() == before.size()) return change;
  std::vector<std::string> names;
  for (const TargetConfig* t : moving) names.push_back(panelName(*t));
  return change + " for " + join(names, ", ") + " (the rest were already " + categoryLabel(to) + ")";
}

// A single target needs no name, as the summary's subject already gives it. For a mosaic the
// panels that change are listed, for example "enabled P1, P3 (were disabled)".
std::string SetTargetState::describeEnabled(const std::vector<TargetConfig>& before, bool enabled, bool mosaic) {
  const std::string word = enabled ? "enabled" : "disabled";
  const std::string other = enabled ? "disabled" : "enabled";
  std::vector<std::string> moving;
  for (const TargetConfig& t : before) {
    if (t.enabled != enabled) moving.push_back(panelName(t));
  }
  if (!mosaic) return moving.empty() ? "already " + word : word + " (was " + other + ")";
  if (moving.empty()) return "all panels already " + word;
  return word + " " + join(moving, ", ") + " (" + (moving.size() == 1 ? "was" : "were") + " " + other + ")";
}

SetTargetState::Outcome SetTargetState::run(const std::string& configPath, const std::optional<std::string>& targetName,
                                            const std::optional<std::string>& mosaicId,
                                            std::optional<TargetCategory> category, std::optional<bool> enabled,
                                            std::ostream& warnings) {
  return configedit::runEdit(configPath, [&](const SessionConfig& config) {
    return apply(config, targetName, mosaicId, category, enabled);
  }, warnings);
}

SetTargetState::Outcome SetTargetState::apply(const SessionConfig& config,
                                              const std::optional<std::string>& targetName,
                                              const std::optional<std::string>& mosaicId,
                                              std::optional<TargetCategory> category, std::optional<bool> enabled) {
  const auto& targets = config.targets;
  // True when both or neither are given. From here on exactly one is set, and the code below
  // relies on that when it reads *targetName in the branches without a mosaicId.
  if (targetName.has_value() == mosaicId.has_value()) return Failed{"State exactly one of --target-name or --mosaic-id."};
  if (!category && !enabled) return Failed{"State at least one of --category or --enabled." + NOTHING_CHANGED};

  std::vector<std::size_t> selection;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // An empty optional does not equal any string, so targets without a mosaic id or display name
    // are not selected.
    if (mosaicId ? targets[i].mosaicId == *mosaicId : TargetNaming::displayName(targets[i]) == *targetName) {
      selection.push_back(i);
    }
  }

  if (selection.empty() && mosaicId) {
    std::vector<std::string> ids;
    for (const TargetConfig& t : targets) {
      if (t.mosaicId) ids.push_back(*t.mosaicId);
    }
    std::string m = "No mosaic with id '" + *mosaicId + "'.";
    m += ids.empty() ? " This config has no mosaics." : " Known: " + join(sortedByCode(distinct(ids)), ", ") + ".";
    return Failed{m};
  }
  if (selection.empty()) {
    std::vector<std::string> hinted;
    std::vector<std::string> names;
    for (const TargetConfig& t : targets) {
      // The name may be that of a mosaic. Its ids are collected so that the message can offer the
      // option that would select it; several mosaics may share the name.
      if (t.mosaicId && t.mosaicName == *targetName) hinted.push_back(*t.mosaicId);
      if (auto n = TargetNaming::displayName(t)) names.push_back(*n);
    }
    if (!hinted.empty()) {
      std::vector<std::string> flags;
      for (const std::string& id : distinct(hinted)) flags.push_back("--mosaic-id=" + id);
      return Failed{"'" + *targetName + "' names a mosaic, not a target. Select it with " + join(flags, " or ") + "."};
    }
    std::string m = "No target named '" + *targetName + "'.";
    m += names.empty() ? " This config has no targets." : " Known: " + join(sortedByCode(names), ", ") + ".";
    return Failed{m};
  }
  // Several matches are normal for a mosaic id, whose panels are changed together, but a name has
  // to identify one target.
  if (targetName && selection.size() > 1) {
    return Failed{"'" + *targetName + "' matches " + std::to_string(selection.size()) +
                  " targets in this config. Rename one in the desktop app first." + NOTHING_CHANGED};
  }

  const TargetConfig& first = targets[selection.front()];
  // Only the category is tied to the mosaic as a whole; a single panel may still be enabled or
  // disabled by name.
  if (targetName && category) {
    if (first.mosaicId) {
      return Failed{"'" + *targetName + "' is a panel of mosaic '" + first.mosaicName.value_or(*first.mosaicId) +
                    "'. A mosaic moves between Active and Planned as a whole: use --mosaic-id=" + *first.mosaicId +
                    "." + NOTHING_CHANGED};
    }
    // Without an id the panels cannot be selected together by --mosaic-id, so there is no option
    // to suggest here.
    if (first.mosaicName && !text::isBlank(*first.mosaicName)) {
      return Failed{"'" + *targetName + "' is a panel of mosaic '" + *first.mosaicName +
                    "', which has no mosaic id, so it cannot be moved from here. A mosaic moves between Active and "
                    "Planned as a whole: move it in the desktop app." +
                    NOTHING_CHANGED};
    }
  }

  // A completed panel holds its whole mosaic, even when one panel was named alone.
  std::vector<std::size_t> scope = selection;
  // Widens only the completion check. Naming one panel is refused when a sibling is complete, yet
  // the edit below still goes through selection and leaves the siblings alone.
  if (targetName && first.mosaicId) {
    scope.clear();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].mosaicId == first.mosaicId) scope.push_back(i);
    }
  }
  for (std::size_t i : scope) {
    if (!targets[i].completedAtUtc) continue;
    const TargetConfig& lead = targets[scope.front()];
    const std::string subject = lead.mosaicId ? mosaicSubject(lead, *lead.mosaicId)
                                              : "'" + TargetNaming::displayName(lead).value_or("?") + "'";
    return Failed{"Refusing: " + subject +
                  " is marked complete. Use Plan again in the desktop app to bring it back first." + NOTHING_CHANGED};
  }

  // Time-bound targets are refused a change of category only; enabling or disabling them does not
  // pass through this check. One such panel is enough to refuse the whole selection.
  if (category) {
    using timebound::TimeBound;
    const auto hostIds = TimeBound::hostIdsOf(config.reservations);
    for (std::size_t i : selection) {
      if (!TimeBound::isTimeBound(TimeBound::lasting(targets[i]), targets[i].targetId, hostIds)) continue;
      const std::string subject = mosaicId ? mosaicSubject(first, *mosaicId)
                                           : "'" + TargetNaming::displayName(first).value_or("?") + "'";
      return Failed{"Refusing: " + TimeBound::categoryRefusal(subject) + NOTHING_CHANGED};
    }
  }

  std::vector<TargetConfig> before;
  SessionConfig out = config;
  for (std::size_t i : selection) {
    const TargetConfig& t = targets[i];
    // Copied before the change, since the summary must tell old from new.
    before.push_back(t);
    const TargetCategory newCategory = category.value_or(t.category);
    // An explicit value wins. Otherwise a target that enters ACTIVE from another category is
    // switched on, while one that was already active, or moves elsewhere, keeps its setting. A
    // disabled target given only the active category is thus enabled if it was planned, but stays
    // disabled if it was active.
    const bool newEnabled = enabled ? *enabled
                                    : (category == TargetCategory::ACTIVE && t.category != TargetCategory::ACTIVE) ||
                                          t.enabled;
    if (newCategory == t.category && newEnabled == t.enabled) continue;
    out.targets[i].category = newCategory;
    out.targets[i].enabled = newEnabled;
  }

  // Holds one part for each option given, so a request that changes nothing still succeeds and
  // reads "already ...".
  std::vector<std::string> parts;
  if (category) parts.push_back(describeCategory(before, *category));
  if (enabled) parts.push_back(describeEnabled(before, *enabled, mosaicId.has_value()));
  // first stands for the mosaic's name, with the id used when it has none, as in "Veil mosaic (4
  // panels)".
  const std::string subject = mosaicId ? first.mosaicName.value_or(*mosaicId) + " mosaic (" +
                                             plural(selection.size(), "panel") + ")"
                                       : *targetName;
  return configedit::Applied{std::move(out), "Updated " + subject + ": " + join(parts, "; ") + "."};
}

}  // namespace vesperline::rewrite
