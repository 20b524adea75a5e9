#include "app/rewrite/UpdateTarget.h"

#include <algorithm>
#include <cmath>

#include "app/loader/ConfigLoader.h"
#include "app/rewrite/EditText.h"
#include "app/rewrite/SetPlanned.h"
#include "astronomy/Angles.h"
#include "support/text/NumberText.h"

namespace vesperline::rewrite {

using loader::plannedFramesOf;

namespace {

const std::string NOTHING_CHANGED = " Nothing was changed.";

std::string displayOf(const TargetConfig& t) { return SetPlanned::configDisplayName(t).value_or("?"); }

std::string listOf(const SessionConfig& config, const std::vector<std::size_t>& positions) {
  std::vector<std::string> names;
  for (std::size_t i : positions) names.push_back("'" + displayOf(config.targets[i]) + "'");
  return join(names, ", ");
}

}  // namespace

std::int32_t UpdateTarget::acceptedSecondsOf(const FilterConfig& row) {
  if (row.acceptedSeconds) return *row.acceptedSeconds;
  return cappedProduct(std::max(row.accepted, 0), std::max(row.exposureSeconds, 1));
}

FilterConfig UpdateTarget::resetAccepted(const FilterConfig& row) {
  FilterConfig out = row;
  out.subframes = plannedFramesOf(row);
  out.accepted = 0;
  out.acceptedSeconds = 0;
  return out;
}

std::optional<std::map<std::size_t, std::size_t>> UpdateTarget::matchByNearest(
    const std::vector<Panel>& rects, const std::vector<std::pair<double, double>>& centres) {
  std::vector<bool> taken(centres.size(), false);
  std::map<std::size_t, std::size_t> matching;
  for (std::size_t r = 0; r < rects.size(); ++r) {
    std::optional<std::size_t> best;
    double bestSeparation = 0.0;
    std::size_t candidates = 0;
    for (std::size_t c = 0; c < centres.size(); ++c) candidates += taken[c] ? 0 : 1;
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (taken[c]) continue;
      if (candidates == 1) {
        best = c;
        break;
      }
      const double s = angularSeparationDeg(rects[r].raDeg, rects[r].decDeg, centres[c].first, centres[c].second);
      // NaN counts as larger than any separation; only a strictly smaller one replaces.
      const bool better = !best || (!std::isnan(s) && (std::isnan(bestSeparation) || s < bestSeparation));
      if (better) {
        best = c;
        bestSeparation = s;
      }
    }
    if (!best) return std::nullopt;
    taken[*best] = true;
    matching[r] = *best;
  }
  if (std::find(taken.begin(), taken.end(), false) != taken.end()) return std::nullopt;
  return matching;
}

UpdateTarget::Outcome UpdateTarget::run(const std::string& configPath, const std::optional<std::string>& targetName,
                                        const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                                        std::ostream& warnings, const Clock& clock) {
  return runEdit(configPath, [&](const SessionConfig& config) {
    return apply(config, targetName, mosaicId, rects, text::formatInstant(clock.now()));
  }, warnings);
}

UpdateTarget::Outcome UpdateTarget::apply(const SessionConfig& config, const std::optional<std::string>& targetName,
                                          const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                                          const std::optional<std::string>& nowUtc) {
  const auto& targets = config.targets;
  if (targetName.has_value() == mosaicId.has_value()) return Failed{"State exactly one of --target-name or --mosaic-id."};
  if (rects.empty()) return Failed{"At least one --panel is required."};

  std::vector<std::size_t> selection;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (mosaicId ? targets[i].mosaicId == *mosaicId : SetPlanned::configDisplayName(targets[i]) == *targetName) {
      selection.push_back(i);
    }
  }
  if (selection.empty()) {
    if (targetName) {
      std::vector<std::string> names;
      for (const TargetConfig& t : targets) {
        if (auto n = SetPlanned::configDisplayName(t)) names.push_back(*n);
      }
      return Failed{"No target named '" + *targetName + "'. Known: " + join(sortedByCode(names), ", ") + "."};
    }
    std::vector<std::string> ids;
    for (const TargetConfig& t : targets) {
      if (t.mosaicId) ids.push_back(*t.mosaicId);
    }
    return Failed{"No mosaic with id '" + *mosaicId + "'." +
                  (ids.empty() ? " This config has no mosaics." : " Known: " + join(sortedByCode(distinct(ids)), ", ") + ".")};
  }
  if (targetName && selection.size() > 1) {
    return Failed{"'" + *targetName + "' matches " + std::to_string(selection.size()) +
                  " targets in this config. Rename one, or select the mosaic with --mosaic-id."};
  }
  if (targetName && targets[selection.front()].mosaicId) {
    return Failed{"'" + *targetName + "' is a panel of a mosaic. Update the whole mosaic with --mosaic-id=" +
                  *targets[selection.front()].mosaicId + "."};
  }
  if (rects.size() != selection.size()) {
    const std::string subject = targetName ? "'" + *targetName + "' is a single target"
                                           : "mosaic '" + *mosaicId + "' has " + std::to_string(selection.size()) +
                                                 " panel(s)";
    return Failed{"Panel count does not match: " + subject + " but " + std::to_string(rects.size()) +
                  " --panel value(s) were given. Adding or removing panels is not an update."};
  }

  auto refusing = [&](auto&& test, const std::string& ending) -> std::optional<Outcome> {
    std::vector<std::size_t> hit;
    for (std::size_t i : selection) {
      if (test(targets[i])) hit.push_back(i);
    }
    if (hit.empty()) return std::nullopt;
    return Outcome{Failed{"Refusing: " + listOf(config, hit) + ending}};
  };
  if (auto f = refusing([](const TargetConfig& t) { return t.completedAtUtc.has_value(); },
                        " is marked complete. Clear its completion first." + NOTHING_CHANGED)) {
    return *f;
  }
  if (auto f = refusing([](const TargetConfig& t) { return t.motion.has_value(); },
                        " is a comet or asteroid: its position comes from its orbit, so it cannot be moved to a frame. "
                        "Refresh its elements in Vesperline instead." +
                            NOTHING_CHANGED)) {
    return *f;
  }
  if (auto f = refusing([](const TargetConfig& t) { return !t.raDeg || !t.decDeg; },
                        " states no coordinates, so a rectangle cannot be matched to it." + NOTHING_CHANGED)) {
    return *f;
  }

  std::vector<std::pair<double, double>> centres;
  for (std::size_t i : selection) centres.emplace_back(*targets[i].raDeg, *targets[i].decDeg);
  const auto matching = matchByNearest(rects, centres);
  if (!matching) return Failed{"Panel count does not match."};  // equal counts always pair fully

  std::vector<std::string> tooFar;
  for (const auto& [r, c] : *matching) {
    const double s = angularSeparationDeg(rects[r].raDeg, rects[r].decDeg, centres[c].first, centres[c].second);
    if (s > 5.0) tooFar.push_back(displayOf(targets[selection[c]]) + " is " + text::formatFixed(s, 1) +
                                  "° from its nearest rectangle");
  }
  if (!tooFar.empty()) {
    return Failed{"Refusing: " + join(tooFar, ", ") +
                  ", past the 5° re-framing limit. That looks like a different target rather than a re-frame." +
                  NOTHING_CHANGED};
  }

  std::vector<PanelPlan> plans;
  for (const auto& [r, c] : *matching) {
    const TargetConfig& t = targets[selection[c]];
    const ReframeAssessment a = assessReframe(*t.raDeg, *t.decDeg, t.rotationAngleDeg, rects[r].raDeg,
                                              rects[r].decDeg, rects[r].rotationDeg, 0.1);
    plans.push_back(PanelPlan{static_cast<std::int32_t>(selection[c]), rects[r], a.verdict, a.separationDeg,
                              a.rotationMoved});
  }
  const auto notFinite = std::count_if(plans.begin(), plans.end(),
                                       [](const PanelPlan& p) { return p.verdict == ReframeVerdict::NOT_FINITE; });
  if (notFinite > 0) {
    return Failed{"Refusing: " + std::to_string(notFinite) + " rectangle(s) did not carry usable coordinates." +
                  NOTHING_CHANGED};
  }
  std::vector<const PanelPlan*> moved;
  for (const PanelPlan& p : plans) {
    if (p.verdict == ReframeVerdict::MOVED) moved.push_back(&p);
  }
  if (moved.empty()) {
    return Failed{"Nothing to do: every rectangle is where the target already is." + NOTHING_CHANGED};
  }

  const std::string stamp = nowUtc ? *nowUtc : text::formatInstant(clock().now());
  SessionConfig out = config;
  std::int64_t discardedSeconds = 0;
  std::vector<std::string> movedTexts;
  for (const PanelPlan* p : moved) {
    const TargetConfig& before = targets[static_cast<std::size_t>(p->index)];
    TargetConfig& t = out.targets[static_cast<std::size_t>(p->index)];
    t.raDeg = p->rect.raDeg;
    t.decDeg = p->rect.decDeg;
    if (p->rotationMoved) t.rotationAngleDeg = p->rect.rotationDeg;
    for (FilterConfig& row : t.filters) row = resetAccepted(row);
    t.reviewedAtUtc = stamp;
    t.countsPose.reset();
    for (const FilterConfig& row : before.filters) discardedSeconds += acceptedSecondsOf(row);
    movedTexts.push_back(displayOf(before) + " " + formatSeparation(p->separationDeg) +
                         (p->rotationMoved ? " + rotation" : ""));
  }

  const TargetConfig& first = targets[selection.front()];
  std::string summary = "Updated " + (targetName ? "'" + *targetName + "'"
                                                 : "mosaic '" + first.mosaicName.value_or(*mosaicId) + "'") +
                        ": " + std::to_string(moved.size()) + " of " + std::to_string(plans.size()) +
                        " panel(s) moved";
  if (moved.size() < plans.size()) {
    summary += " (" + std::to_string(plans.size() - moved.size()) + " left alone, already within the no-op floor)";
  }
  summary += ". " + join(movedTexts, "; ");
  if (discardedSeconds < 1) {
    summary += ". No accepted subframes were affected.";
  } else {
    summary += ". Discarded " + text::formatFixed(static_cast<double>(discardedSeconds) / 3600.0, 1) +
               " h of accepted subframes on the moved panel(s), and stamped them reviewed.";
  }
  return Applied{std::move(out), std::move(summary)};
}

}  // namespace vesperline::rewrite
