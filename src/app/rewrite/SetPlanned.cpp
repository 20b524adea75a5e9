/*
 * Changes the planned amount of one filter row and describes the change in a summary. run passes
 * apply to configedit::runEdit; apply narrows the config to one target and one row, turns the
 * demand into whole seconds, and lets writeRow recompute the row's counts. Each step that finds
 * nothing or more than one candidate ends in a Failed message, and the input config is not
 * modified.
 */
#include "app/rewrite/SetPlanned.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/config/FilterRowFrames.h"
#include "app/config/FilterRowSeconds.h"
#include "app/config/TargetNaming.h"
#include "app/configedit/EditText.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::rewrite {

using configedit::Failed;
using configedit::distinct;
using configedit::join;
using configedit::sortedByCode;

using FilterRowSeconds::cappedProduct;

namespace {

constexpr std::int64_t INT_CAP = std::numeric_limits<std::int32_t>::max();

std::string q(const std::string& s) { return "\"" + s + "\""; }

// Repeated exposures are merged, so the number of texts tells apply whether the rows differ in
// exposure or are all alike.
std::vector<std::string> exposureTexts(const std::vector<const FilterConfig*>& rows) {
  std::vector<std::string> texts;
  for (const FilterConfig* r : rows) texts.push_back(std::to_string(r->exposureSeconds) + "s");
  return sortedByCode(distinct(texts));
}

}  // namespace

// Seconds are the basis and the frame counts are whole exposures within them. With an exposure
// unit of 300, 7300 planned and 3200 accepted seconds, planned is 24, accepted 10 and subframes
// 4100 / 300 = 13. The remainder is taken from the difference in seconds, so it need not equal
// planned minus accepted. Accepting more than planned leaves zero subframes.
FilterConfig SetPlanned::writeRow(const FilterConfig& row, std::int32_t plannedSeconds) {
  const std::int32_t e = exposureUnitOf(row.exposureSeconds);
  const std::int32_t a = std::max(row.accepted, 0);
  const std::int32_t acceptedSeconds = secondsAgreeing(a, e, row.acceptedSeconds);
  FilterConfig out = row;
  out.planned = plannedSeconds / e;
  out.plannedSeconds = plannedSeconds;
  out.accepted = acceptedSeconds / e;
  out.acceptedSeconds = acceptedSeconds;
  out.subframes = std::max(plannedSeconds - acceptedSeconds, 0) / e;
  return out;
}

SetPlanned::Outcome SetPlanned::run(const std::string& configPath, const std::string& targetName,
                                    const std::string& filterName, std::optional<std::int32_t> exposure,
                                    const Demand& demand, std::ostream& warnings) {
  return configedit::runEdit(configPath, [&](const SessionConfig& config) {
    return apply(config, targetName, filterName, exposure, demand);
  }, warnings);
}

SetPlanned::Outcome SetPlanned::apply(const SessionConfig& config, const std::string& targetName,
                                      const std::string& filterName, std::optional<std::int32_t> exposure,
                                      const Demand& demand) {
  // 1. The target, by exact display name.
  std::vector<std::size_t> matches;
  // Collected only for the error message; targets without a display name cannot be matched and are
  // not listed.
  std::vector<std::string> present;
  for (std::size_t i = 0; i < config.targets.size(); ++i) {
    const auto name = TargetNaming::displayName(config.targets[i]);
    if (!name) continue;
    present.push_back(*name);
    if (*name == targetName) matches.push_back(i);
  }
  if (matches.empty()) {
    std::string m = "No target named " + q(targetName) + " in this config.";
    if (!present.empty()) m += "\nTargets present: " + join(sortedByCode(present), ", ");
    return Failed{m};
  }
  if (matches.size() > 1) {
    return Failed{"Ambiguous: " + std::to_string(matches.size()) + " targets in this config are named " +
                  q(targetName) +
                  ". Two targets sharing a name also collide in the NINA export and in the collected-frames "
                  "ledger — rename one in the desktop app first."};
  }
  const std::size_t targetIndex = matches.front();
  const TargetConfig& target = config.targets[targetIndex];

  // 2. Template-driven targets have no rows of their own to edit.
  if (target.templateName) {
    return Failed{q(targetName) + " is template-driven (templateName=" + q(*target.templateName) +
                  ") and carries no inline filter rows to edit. Change the exposure template instead."};
  }

  // 3. The rows of the filter, any case.
  std::vector<std::size_t> rows;
  std::vector<std::string> types;
  for (std::size_t i = 0; i < target.filters.size(); ++i) {
    types.push_back(target.filters[i].type.name());
    if (text::equalsIgnoreCase(target.filters[i].type.name(), filterName)) rows.push_back(i);
  }
  if (rows.empty()) {
    std::string m = q(targetName) + " has no " + q(filterName) + " filter row.";
    if (!types.empty()) m += "\nFilters present: " + join(distinct(types), ", ");
    return Failed{m};
  }

  // 4. The row, by exposure where several are left.
  std::vector<const FilterConfig*> ofFilter;
  for (std::size_t i : rows) ofFilter.push_back(&target.filters[i]);
  std::vector<std::size_t> left;
  for (std::size_t i : rows) {
    if (!exposure || target.filters[i].exposureSeconds == *exposure) left.push_back(i);
  }
  // Can only happen when an exposure was given, since without one each row of the filter is kept;
  // that is why *exposure may be read here.
  if (left.empty()) {
    return Failed{q(targetName) + " has no " + q(filterName) + " row at " + std::to_string(*exposure) +
                  "s. Present at: " + join(exposureTexts(ofFilter), ", ")};
  }
  if (left.size() > 1) {
    std::vector<const FilterConfig*> leftRows;
    for (std::size_t i : left) leftRows.push_back(&target.filters[i]);
    const auto texts = exposureTexts(leftRows);
    const std::string n = std::to_string(left.size());
    // Different exposures can remain only if none was asked for, so naming one resolves it. Rows
    // with the same exposure cannot be told apart by these arguments, hence the other message.
    if (texts.size() > 1) {
      return Failed{"Ambiguous: " + q(targetName) + " has " + n + " " + q(filterName) + " rows, at " +
                    join(texts, " and ") + ". Add --exposure=<seconds> to say which."};
    }
    return Failed{"Ambiguous: " + q(targetName) + " has " + n + " " + q(filterName) +
                  " rows that all share the same " + texts.front() +
                  " exposure. Two rows identical in filter and exposure also collide in the scheduler's block index "
                  "— merge them in the desktop app first."};
  }
  const std::size_t rowIndex = left.front();
  const FilterConfig& row = target.filters[rowIndex];
  const std::int32_t e = exposureUnitOf(row.exposureSeconds);

  // 5. and 6. The demand, and the planned total in whole seconds.
  std::int32_t total = 0;
  bool hours = false;
  if (const auto* f = std::get_if<Frames>(&demand)) {
    if (f->count < 0) return Failed{"--planned must be zero or a positive whole number of subframes."};
    // Frames are multiplied by the same exposure unit that writeRow divides by.
    total = cappedProduct(f->count, e);
  } else {
    const double h = std::get<Hours>(demand).hours;
    // NaN compares false with everything, so h < 0 alone would let it through; isfinite stops it
    // and infinity.
    if (!std::isfinite(h) || h < 0) return Failed{"--planned-hours must be zero or a positive number of hours."};
    // Capped as a double before the cast, which would be undefined for a value beyond int32. A
    // fraction of a second is dropped.
    total = static_cast<std::int32_t>(std::min(std::trunc(h * text::SECONDS_PER_HOUR), static_cast<double>(INT_CAP)));
    hours = true;
  }

  // 7. and 8. The new row, put back in place.
  const FilterConfig newRow = writeRow(row, total);
  // The edit is made on copies and put back at the same indexes, so the order of targets and rows
  // is kept.
  TargetConfig newTarget = target;
  newTarget.filters[rowIndex] = newRow;
  SessionConfig out = config;
  out.targets[targetIndex] = newTarget;

  // 9. The summary.
  const std::int32_t beforeFrames = std::max(plannedFramesOf(row), 0);
  const std::int32_t before = secondsAgreeing(beforeFrames, e, row.plannedSeconds);
  const std::string planned = std::to_string(*newRow.planned);
  std::string extra;
  // Hours need not divide into whole exposures. 2.5 h at 420 s is 9000 s, or 21 subframes with 180
  // s left over, and the summary names that rest because plannedSeconds keeps it.
  if (hours && total % e != 0) extra = ", " + std::to_string(total % e) + "s over " + planned + " whole subs";
  std::string summary = targetName + " / " + row.type.name() + " @ " + std::to_string(e) + "s: planned " +
                        text::formatFixed(static_cast<double>(before) / text::SECONDS_PER_HOUR, 1) + " h -> " +
                        text::formatFixed(static_cast<double>(total) / text::SECONDS_PER_HOUR, 1) +
                        " h (" + planned + " subframes" + extra + "). Accepted " + std::to_string(newRow.accepted) +
                        " unchanged; remaining " + std::to_string(newRow.subframes) + " subframes.";
  return configedit::Applied{std::move(out), std::move(summary)};
}

}  // namespace vesperline::rewrite
