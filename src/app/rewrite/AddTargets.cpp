/*
 * Turns parsed panels and a template name into a copy of the config with new targets appended, or
 * into a message saying why not. `run` hands `apply` to the config rewrite as its mutation, so
 * `apply` decides on the config it is given and touches no file itself. Within `apply` every
 * refusal comes before the copy is made, which keeps the edit all or nothing. The names are worked
 * out once and serve the clash check, the new targets and the summary alike.
 */
#include "app/rewrite/AddTargets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/commandkit/FlagReader.h"
#include "app/config/TargetNaming.h"
#include "app/configedit/EditText.h"
#include "model/Target.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::rewrite {

using configedit::Failed;
using configedit::join;

namespace {

std::string q(const std::string& s) { return "\"" + s + "\""; }

// Saturates instead of wrapping: 3,000,000 frames of 1000 s make 3,000,000,000, which becomes
// 2,147,483,647.
std::int32_t clampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<AddTargets::Panel> AddTargets::parsePanel(const std::string& text) {
  const auto parts = commandkit::splitValue(text, '|');
  // The count is tested first because parts[2] is read below; "10|20" has two parts and ends here.
  if (parts.size() != 3) return std::nullopt;
  const auto ra = commandkit::parseDecimalNumber(parts[0]);
  const auto dec = commandkit::parseDecimalNumber(parts[1]);
  const auto rotation = commandkit::parseDecimalNumber(parts[2]);
  if (!ra || !dec || !rotation) return std::nullopt;
  // Right ascension is half open, since 360 is the same direction as 0, while both poles are valid
  // declinations. Rotation has no range check here and is kept as given.
  if (*ra < 0 || *ra >= 360 || *dec < -90 || *dec > 90) return std::nullopt;
  return Panel{*ra, *dec, *rotation};
}

std::string AddTargets::textOf(const Panel& p) {
  return "Panel(raDeg=" + text::formatDouble(p.raDeg) + ", decDeg=" + text::formatDouble(p.decDeg) +
         ", rotationDeg=" + text::formatDouble(p.rotationDeg) + ")";
}

// Seconds are the source and the frame count is derived from them. A row with 1000 planned seconds
// and 300 s exposures gives 3 frames, while plannedSeconds stays 1000, so the remainder is kept.
// Without planned seconds, the total is planned (or else subframes) times the exposure.
FilterConfig AddTargets::materialize(const TemplateFilterConfig& row) {
  // Keeps the division below defined for an exposure of zero or less; the row's own exposure is
  // still copied unchanged.
  const std::int64_t e = std::max(row.exposureSeconds, 1);
  // The product is taken in 64 bits and capped before dividing, so a large count can
  // never wrap into a wrong total.
  const std::int32_t total =
      row.plannedSeconds ? *row.plannedSeconds : clampToInt32(std::int64_t{row.planned.value_or(row.subframes)} * e);
  // The divisor is at least 1, so the quotient is no larger in size than the 32-bit total and the
  // cast loses nothing.
  const std::int32_t count = static_cast<std::int32_t>(total / e);
  FilterConfig out;
  out.type = row.type;
  out.integrationHours = 0.0;
  // Nothing is accepted yet, so the remaining count equals the planned one.
  out.subframes = count;
  out.exposureSeconds = row.exposureSeconds;
  out.gain = row.gain;
  out.offset = row.offset;
  out.moonProfileName = row.moonProfileName;
  out.ditherFrequency = row.ditherFrequency;
  out.planned = count;
  out.accepted = 0;
  out.plannedSeconds = total;
  out.acceptedSeconds = 0;
  out.readoutMode = row.readoutMode;
  return out;
}

AddTargets::Outcome AddTargets::run(const std::string& configPath, const std::optional<std::string>& mosaicName,
                                    const std::optional<std::string>& targetName, const std::string& templateName,
                                    const std::vector<Panel>& panels, std::optional<std::int32_t> minImagingMinutes,
                                    std::ostream& warnings) {
  return configedit::runEdit(configPath, [&](const SessionConfig& config) {
    return apply(config, mosaicName, targetName, templateName, panels, minImagingMinutes);
  }, warnings);
}

AddTargets::Outcome AddTargets::apply(const SessionConfig& config, const std::optional<std::string>& mosaicName,
                                      const std::optional<std::string>& targetName, const std::string& templateName,
                                      const std::vector<Panel>& panels,
                                      std::optional<std::int32_t> minImagingMinutes) {
  if (panels.empty()) {
    return Failed{"No --panel given. Supply at least one --panel=\"<raDeg>|<decDeg>|<rotationDeg>\"."};
  }
  // Equal presence covers both mistakes at once, neither name given and both given. Past this
  // point, a missing targetName means mosaicName can be dereferenced.
  if (mosaicName.has_value() == targetName.has_value()) {
    return Failed{
        "Supply exactly one of --mosaic-name (for a panelled mosaic) or --target-name (for a single pointing)."};
  }
  if (targetName && panels.size() != 1) {
    return Failed{"--target-name names one pointing but " + std::to_string(panels.size()) +
                  " panels were given. Use --mosaic-name for a mosaic."};
  }

  // Points into `config`, not into the copy made later, so appending targets cannot invalidate it.
  // The first name that matches regardless of case wins, and later messages show the template's
  // stored spelling.
  const ExposureTemplateConfig* found = nullptr;
  for (const ExposureTemplateConfig& t : config.exposureTemplates) {
    if (text::equalsIgnoreCase(t.name, templateName)) {
      found = &t;
      break;
    }
  }
  if (found == nullptr) {
    std::string m = "No exposure template named " + q(templateName) + " in this config.";
    if (config.exposureTemplates.empty()) {
      m += " This config defines none — add one in the desktop app first.";
    } else {
      std::vector<std::string> names;
      for (const ExposureTemplateConfig& t : config.exposureTemplates) names.push_back(t.name);
      m += "\nTemplates present: " + join(names, ", ");
    }
    return Failed{m};
  }
  if (found->filters.empty()) {
    return Failed{"Exposure template " + q(found->name) +
                  " declares no filters, so the new target would have nothing to shoot."};
  }

  // Runs parallel to `panels`: names[i] belongs to panels[i]. A single target has one name because
  // its panel count was checked above.
  std::vector<std::string> names;
  if (targetName) {
    names.push_back(*targetName);
  } else {
    for (std::size_t n = 1; n <= panels.size(); ++n) {
      names.push_back(mosaicPanelName(*mosaicName, static_cast<std::int32_t>(n)));
    }
  }

  std::vector<std::string> existing;
  for (const TargetConfig& t : config.targets) {
    if (auto n = TargetNaming::displayName(t)) existing.push_back(*n);
  }
  std::vector<std::string> clashes;
  // This comparison is exact, unlike the template lookup, so names differing only in case do not
  // clash. All clashes are gathered so that one message lists them.
  for (const std::string& n : names) {
    if (std::find(existing.begin(), existing.end(), n) != existing.end()) clashes.push_back(q(n));
  }
  if (!clashes.empty()) {
    return Failed{"This config already has " + std::string(clashes.size() == 1 ? "a target" : "targets") + " named " +
                  join(clashes, ", ") +
                  ". Nothing was added — two targets sharing a name also collide in the NINA export and in the "
                  "collected-frames ledger. Rename in the desktop app, or use a different mosaic name."};
  }

  const std::int32_t minutes = minImagingMinutes.value_or(
      targetName ? TargetConfig::DEFAULT_MINIMUM_IMAGING_MINUTES : AddTargets::PANEL_MINIMUM_IMAGING_MINUTES);
  // Drawn once, outside the loop, so that all panels of the mosaic share it; each target still
  // gets its own targetId below.
  const std::optional<std::string> mosaicId = mosaicName ? std::optional<std::string>(newTargetId()) : std::nullopt;
  SessionConfig out = config;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    TargetConfig t;
    t.name = names[i];
    t.raDeg = panels[i].raDeg;
    t.decDeg = panels[i].decDeg;
    for (const TemplateFilterConfig& row : found->filters) t.filters.push_back(materialize(row));
    t.minimumImagingTimeMinutes = minutes;
    t.rotationAngleDeg = panels[i].rotationDeg;
    t.enabled = true;
    t.category = TargetCategory::ACTIVE;
    if (mosaicName) {
      t.mosaicId = mosaicId;
      // Counts from 1 to agree with the panel names built above: the panel at index 0 is number 1
      // in both.
      t.panelLabel = mosaicPanelLabel(static_cast<std::int32_t>(i + 1));
      t.mosaicName = mosaicName;
    }
    t.targetId = newTargetId();
    out.targets.push_back(std::move(t));
  }

  std::string summary;
  if (targetName) {
    summary = "Added " + q(names.front()) + " from template " + q(found->name) + ", " + std::to_string(minutes) +
              " min minimum imaging time.";
  } else {
    // A mosaic of one panel shows just its name; with more, the first and last names stand for the
    // range.
    summary = "Added " + std::to_string(panels.size()) + " panel" + (panels.size() == 1 ? "" : "s") + " of " +
              q(*mosaicName) + " (" + names.front() + (names.size() >= 2 ? " … " + names.back() : "") +
              ") from template " + q(found->name) + ", " + std::to_string(minutes) +
              " min minimum imaging time each.";
  }
  return configedit::Applied{std::move(out), std::move(summary)};
}

}  // namespace vesperline::rewrite
