/*
 * Turns framing rectangles into an edited copy of the config, or into a Failed explaining why
 * nothing was edited. The work is a chain in apply: select positions, refuse panels that cannot be
 * re-framed, pair rectangles with panels, judge each pair, then build the copy and its summary.
 * The order matters, because later steps dereference coordinates and ids that earlier steps have
 * checked. Two kinds of position travel along the chain, one into the config's targets and one
 * into the selection, and they must not be mixed.
 */
#include "app/rewrite/UpdateTarget.h"

#include <algorithm>
#include <cmath>

#include "app/config/FilterRowFrames.h"
#include "app/config/FilterRowSeconds.h"
#include "app/config/TargetNaming.h"
#include "app/configedit/EditText.h"
#include "astronomy/Angles.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline::rewrite {

using configedit::Failed;
using configedit::join;
using configedit::sortedByCode;

namespace {

const std::string NOTHING_CHANGED = " Nothing was changed.";

std::string displayOf(const TargetConfig& t) { return TargetNaming::displayName(t).value_or("?"); }

std::string listOf(const SessionConfig& config, const std::vector<std::size_t>& positions) {
  std::vector<std::string> names;
  for (std::size_t i : positions) names.push_back("'" + displayOf(config.targets[i]) + "'");
  return join(names, ", ");
}

}  // namespace

FilterConfig UpdateTarget::resetAccepted(const FilterConfig& row) {
  FilterConfig out = row;
  // The count is read from the untouched row, so clearing the accepted fields below cannot
  // influence it.
  out.subframes = plannedFramesOf(row);
  out.accepted = 0;
  out.acceptedSeconds = 0;
  return out;
}

// Being greedy, the result depends on rectangle order and need not give the smallest total
// distance. With centres at declinations 0 and 1 on one meridian and rectangles at 0.6 and then
// 1.0, the first rectangle takes centre 1 (0.4° away against 0.6°), which leaves centre 0 for the
// second although it lies exactly on centre 1.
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
      // The last free centre is taken without measuring it, so a single target pairs with its
      // single rectangle at any distance. The distance limit is applied afterwards, in
      // matchedRects.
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
    // No free centre is left for this rectangle, so there are more rectangles than centres.
    if (!best) return std::nullopt;
    taken[*best] = true;
    matching[r] = *best;
  }
  // A centre still free means there were fewer rectangles than centres. Two empty lists pass and
  // give an empty matching.
  if (std::find(taken.begin(), taken.end(), false) != taken.end()) return std::nullopt;
  return matching;
}

UpdateTarget::Outcome UpdateTarget::run(const std::string& configPath, const std::optional<std::string>& targetName,
                                        const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                                        std::ostream& warnings, const Clock& clock) {
  // The clock is read once per call of the callback, so all panels moved by one edit carry the
  // same stamp.
  return configedit::runEdit(configPath, [&](const SessionConfig& config) {
    return apply(config, targetName, mosaicId, rects, text::formatInstant(clock.now()));
  }, warnings);
}

namespace {

using Panel = UpdateTarget::Panel;
using PanelPlan = UpdateTarget::PanelPlan;
using Matching = std::map<std::size_t, std::size_t>;  // rectangle position -> selection position

// Why nothing carries the name or mosaic id the flags gave, with the names or ids known.
Failed noSuchTarget(const std::vector<TargetConfig>& targets, const std::optional<std::string>& targetName,
                    const std::optional<std::string>& mosaicId) {
  if (targetName) {
    std::vector<std::string> names;
    for (const TargetConfig& t : targets) {
      if (auto n = TargetNaming::displayName(t)) names.push_back(*n);
    }
    return Failed{"No target named '" + *targetName + "'. Known: " + join(sortedByCode(names), ", ") + "."};
  }
  // targetName is empty from here on, so mosaicId must hold a value; apply ensures this by
  // accepting exactly one of the two.
  std::vector<std::string> ids;
  for (const TargetConfig& t : targets) {
    if (t.mosaicId) ids.push_back(*t.mosaicId);
  }
  // The panels of one mosaic share its id, so the ids are made distinct before they are listed.
  return Failed{"No mosaic with id '" + *mosaicId + "'." +
                (ids.empty() ? " This config has no mosaics."
                             : " Known: " + join(sortedByCode(configedit::distinct(ids)), ", ") + ".")};
}

// The positions, in the config's targets, of the one target named or of the mosaic's
// panels; or why they cannot take `rectCount` rectangles.
std::variant<std::vector<std::size_t>, Failed> selectionOf(const std::vector<TargetConfig>& targets,
                                                          const std::optional<std::string>& targetName,
                                                          const std::optional<std::string>& mosaicId,
                                                          std::size_t rectCount) {
  // Positions are collected in ascending config order, which makes the earlier target win when
  // matchByNearest meets equal separations.
  std::vector<std::size_t> selection;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // A target without a mosaic id or display name holds an empty optional, which never equals a
    // string, so it is not selected.
    if (mosaicId ? targets[i].mosaicId == *mosaicId : TargetNaming::displayName(targets[i]) == *targetName) {
      selection.push_back(i);
    }
  }
  if (selection.empty()) return noSuchTarget(targets, targetName, mosaicId);
  // Only a name has to be unique; a mosaic id is expected to select several targets.
  if (targetName && selection.size() > 1) {
    return Failed{"'" + *targetName + "' matches " + std::to_string(selection.size()) +
                  " targets in this config. Rename one, or select the mosaic with --mosaic-id."};
  }
  // One panel of a mosaic is not re-framed alone, even when its name is unique, so a selection
  // made by name always ends as one standalone target.
  if (targetName && targets[selection.front()].mosaicId) {
    return Failed{"'" + *targetName + "' is a panel of a mosaic. Update the whole mosaic with --mosaic-id=" +
                  *targets[selection.front()].mosaicId + "."};
  }
  // Equal counts are what lets matchByNearest pair everything. Three rectangles for a mosaic of
  // four panels stop here, with "has 4 panel(s) but 3 --panel value(s) were given".
  if (rectCount != selection.size()) {
    const std::string subject = targetName ? "'" + *targetName + "' is a single target"
                                           : "mosaic '" + *mosaicId + "' has " + std::to_string(selection.size()) +
                                                 " panel(s)";
    return Failed{"Panel count does not match: " + subject + " but " + std::to_string(rectCount) +
                  " --panel value(s) were given. Adding or removing panels is not an update."};
  }
  return selection;
}

// The refusal of a selection holding panels that cannot be re-framed (marked complete, a
// comet or asteroid, without coordinates), naming every panel of the first such kind.
std::optional<Failed> unframeableRefusal(const SessionConfig& config, const std::vector<std::size_t>& selection) {
  // Collects all panels that fail one test into one message. The tests run one after another and
  // the first with a hit decides, so a completed comet is reported as complete, not as a comet.
  auto refusing = [&](auto&& test, const std::string& ending) -> std::optional<Failed> {
    std::vector<std::size_t> hit;
    for (std::size_t i : selection) {
      if (test(config.targets[i])) hit.push_back(i);
    }
    if (hit.empty()) return std::nullopt;
    return Failed{"Refusing: " + listOf(config, hit) + ending};
  };
  if (auto f = refusing([](const TargetConfig& t) { return t.completedAtUtc.has_value(); },
                        " is marked complete. Clear its completion first." + NOTHING_CHANGED)) {
    return f;
  }
  if (auto f = refusing([](const TargetConfig& t) { return t.motion.has_value(); },
                        " is a comet or asteroid: its position comes from its orbit, so it cannot be moved to a frame. "
                        "Refresh its elements in Vesperline instead." +
                            NOTHING_CHANGED)) {
    return f;
  }
  // Once this test passes, each selected target has both coordinates, which matchedRects and
  // plansOf dereference without checking again.
  return refusing([](const TargetConfig& t) { return !t.raDeg || !t.decDeg; },
                  " states no coordinates, so a rectangle cannot be matched to it." + NOTHING_CHANGED);
}

// Each rectangle paired with the nearest selected panel, or the refusal of panels past
// the 5° re-framing limit.
std::variant<Matching, Failed> matchedRects(const std::vector<TargetConfig>& targets,
                                            const std::vector<std::size_t>& selection, const std::vector<Panel>& rects) {
  // centres[k] belongs to selection[k], so a centre position from the matching can be used
  // directly as a selection position.
  std::vector<std::pair<double, double>> centres;
  for (std::size_t i : selection) centres.emplace_back(*targets[i].raDeg, *targets[i].decDeg);
  const auto matching = UpdateTarget::matchByNearest(rects, centres);
  if (!matching) return Failed{"Panel count does not match."};  // equal counts always pair fully

  std::vector<std::string> tooFar;
  for (const auto& [r, c] : *matching) {
    const double s = angularSeparationDeg(rects[r].raDeg, rects[r].decDeg, centres[c].first, centres[c].second);
    // Exactly 5° is still accepted. A NaN separation is not greater than 5 either, so it passes
    // this test; plansRefusal later turns down plans whose verdict is NOT_FINITE.
    if (s > 5.0) tooFar.push_back(displayOf(targets[selection[c]]) + " is " + text::formatFixed(s, 1) +
                                  "° from its nearest rectangle");
  }
  if (!tooFar.empty()) {
    return Failed{"Refusing: " + join(tooFar, ", ") +
                  ", past the 5° re-framing limit. That looks like a different target rather than a re-frame." +
                  NOTHING_CHANGED};
  }
  return *matching;
}

// The re-framing decision for each matched rectangle.
std::vector<PanelPlan> plansOf(const std::vector<TargetConfig>& targets, const std::vector<std::size_t>& selection,
                               const std::vector<Panel>& rects, const Matching& matching) {
  std::vector<PanelPlan> plans;
  // The map iterates by rectangle position, so the plans, and later the moves listed in the
  // summary, follow the order in which the rectangles were given.
  for (const auto& [r, c] : matching) {
    const TargetConfig& t = targets[selection[c]];
    const ReframeAssessment a = assessReframe(*t.raDeg, *t.decDeg, t.rotationAngleDeg, rects[r].raDeg,
                                              rects[r].decDeg, rects[r].rotationDeg, 0.1);
    // The selection position is turned back into a config position here: with selection {4, 5, 6}
    // and c = 1, the plan's index is 5.
    plans.push_back(PanelPlan{static_cast<std::int32_t>(selection[c]), rects[r], a.verdict, a.separationDeg,
                              a.rotationMoved});
  }
  return plans;
}

// The refusal of plans with a rectangle without usable coordinates, or with nothing to move.
std::optional<Failed> plansRefusal(const std::vector<PanelPlan>& plans, const std::vector<const PanelPlan*>& moved) {
  // This test comes before the one for nothing to move, so a single unusable rectangle refuses the
  // whole edit, even when other panels would move.
  const auto notFinite = std::count_if(plans.begin(), plans.end(),
                                       [](const PanelPlan& p) { return p.verdict == ReframeVerdict::NOT_FINITE; });
  if (notFinite > 0) {
    return Failed{"Refusing: " + std::to_string(notFinite) + " rectangle(s) did not carry usable coordinates." +
                  NOTHING_CHANGED};
  }
  if (moved.empty()) {
    return Failed{"Nothing to do: every rectangle is where the target already is." + NOTHING_CHANGED};
  }
  return std::nullopt;
}

// The config with the moved panels re-framed, their accepted data reset and stamped
// reviewed; the accepted seconds discarded and each move, for the summary.
struct Reframed {
  SessionConfig config;
  std::int64_t discardedSeconds = 0;
  std::vector<std::string> movedTexts;
};

Reframed reframed(const SessionConfig& config, const std::vector<const PanelPlan*>& moved, const std::string& stamp) {
  // The edit works on a full copy. The original stays readable through before, which still has the
  // old accepted data after the copy's rows are reset.
  Reframed out{config, 0, {}};
  for (const PanelPlan* p : moved) {
    const TargetConfig& before = config.targets[static_cast<std::size_t>(p->index)];
    TargetConfig& t = out.config.targets[static_cast<std::size_t>(p->index)];
    t.raDeg = p->rect.raDeg;
    t.decDeg = p->rect.decDeg;
    // A panel whose centre alone moved keeps its stored angle as it is, including an absent one.
    if (p->rotationMoved) t.rotationAngleDeg = p->rect.rotationDeg;
    for (FilterConfig& row : t.filters) row = UpdateTarget::resetAccepted(row);
    t.reviewedAtUtc = stamp;
    t.countsPose.reset();
    // Summed from the original rows, because those of the copy have already been cleared above.
    for (const FilterConfig& row : before.filters) out.discardedSeconds += FilterRowSeconds::accepted(row);
    out.movedTexts.push_back(displayOf(before) + " " + formatSeparation(p->separationDeg) +
                             (p->rotationMoved ? " + rotation" : ""));
  }
  return out;
}

// "Updated <subject>: <m> of <n> panel(s) moved…", with what was discarded.
std::string summaryOf(const std::string& subject, std::size_t movedCount, std::size_t planCount,
                      const Reframed& reframe) {
  std::string summary = "Updated " + subject + ": " + std::to_string(movedCount) + " of " + std::to_string(planCount) +
                        " panel(s) moved";
  // With four plans and one move this reads "1 of 4 panel(s) moved (3 left alone, already within
  // the no-op floor)". Plans with unusable coordinates were refused earlier, so they are not among
  // those left alone.
  if (movedCount < planCount) {
    summary += " (" + std::to_string(planCount - movedCount) + " left alone, already within the no-op floor)";
  }
  summary += ". " + join(reframe.movedTexts, "; ");
  // The total is in whole seconds, so less than 1 means nothing was discarded. A total of 5400
  // seconds is reported as 1.5 h.
  if (reframe.discardedSeconds < 1) {
    summary += ". No accepted subframes were affected.";
  } else {
    summary += ". Discarded " + text::formatFixed(static_cast<double>(reframe.discardedSeconds) / text::SECONDS_PER_HOUR, 1) +
               " h of accepted subframes on the moved panel(s), and stamped them reviewed.";
  }
  return summary;
}

}  // namespace

UpdateTarget::Outcome UpdateTarget::apply(const SessionConfig& config, const std::optional<std::string>& targetName,
                                          const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                                          const std::string& nowUtc) {
  const auto& targets = config.targets;
  // Equal has_value results mean that both flags or neither were given; the helpers below rely on
  // exactly one being set.
  if (targetName.has_value() == mosaicId.has_value()) return Failed{"State exactly one of --target-name or --mosaic-id."};
  if (rects.empty()) return Failed{"At least one --panel is required."};

  const auto selected = selectionOf(targets, targetName, mosaicId, rects.size());
  if (const auto* f = std::get_if<Failed>(&selected)) return *f;
  const std::vector<std::size_t>& selection = std::get<std::vector<std::size_t>>(selected);
  if (auto f = unframeableRefusal(config, selection)) return *f;

  const auto matched = matchedRects(targets, selection, rects);
  if (const auto* f = std::get_if<Failed>(&matched)) return *f;
  const std::vector<PanelPlan> plans = plansOf(targets, selection, rects, std::get<Matching>(matched));
  // These pointers refer to elements of plans, so that vector must stay alive and unchanged for as
  // long as moved is in use.
  std::vector<const PanelPlan*> moved;
  for (const PanelPlan& p : plans) {
    if (p.verdict == ReframeVerdict::MOVED) moved.push_back(&p);
  }
  if (auto f = plansRefusal(plans, moved)) return *f;

  Reframed reframe = reframed(config, moved, nowUtc);
  // selectionOf never returns an empty selection, so front() is valid. The first panel supplies
  // the mosaic's name, with the id standing in when it has none.
  const TargetConfig& first = targets[selection.front()];
  const std::string subject =
      targetName ? "'" + *targetName + "'" : "mosaic '" + first.mosaicName.value_or(*mosaicId) + "'";
  // The summary must be built before the return statement moves the config out, since summaryOf
  // reads the same Reframed value.
  std::string summary = summaryOf(subject, moved.size(), plans.size(), reframe);
  return configedit::Applied{std::move(reframe.config), std::move(summary)};
}

}  // namespace vesperline::rewrite
