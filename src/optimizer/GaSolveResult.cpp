/*
 * Cuts and times a session's bins, starts a solve's result from them, and gives results their
 * equality, text and hash. solveBins must run first: it throws when the planning view is absent or
 * empty, and solveResultOf then reads that view's size without a test of its own. The caller adds
 * the front and the search's figures afterwards. Equality and hash cover the same fields and must
 * change together, or equal results could land in different hash buckets.
 */
#include "optimizer/GaSolveResult.h"

#include <chrono>

#include "optimizer/NothingSchedulableException.h"
#include "optimizer/TimeBins.h"
#include "base/Doubles.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

namespace {

// Order counts: the same targets and seconds listed in another order compare as different.
bool sameSeconds(const TargetSeconds& a, const TargetSeconds& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameTarget(a[i].first, b[i].first) || a[i].second != b[i].second) return false;
  }
  return true;
}

// The separator goes before each value but the first, so no values give "[]" and two give "[a,
// b]".
template <class T, class F>
std::string listText(const std::vector<T>& values, F format) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += format(values[i]);
  }
  return s + "]";
}

std::string number(double d) { return text::formatDouble(d); }

// Objectives held by no pointer print as "null", which keeps them apart from an empty list's "[]".
std::string entryText(const ParetoEntry& e) {
  std::string objectives = "null";
  if (e.schedule.fitnessObjectives) objectives = listText(*e.schedule.fitnessObjectives, number);
  return "ParetoEntry(utilization=" + number(e.utilization) + ", quality=" + number(e.quality) +
         ", schedule=Schedule(slots=" + std::to_string(e.schedule.slots.size()) +
         ", fitnessScore=" + number(e.schedule.fitnessScore) + ", fitnessObjectives=" + objectives +
         "), crowdingDistance=" + number(e.crowdingDistance) + ")";
}

// An absent list prints "null", an empty one "[]". The bins themselves are dereferenced untested,
// so a list must hold no null entries.
std::string binsText(const BinList& bins) {
  if (!bins) return "null";
  std::string s = "[";
  for (std::size_t i = 0; i < bins->size(); ++i) {
    if (i > 0) s += ", ";
    s += toString(*(*bins)[i]);
  }
  return s + "]";
}

// An absent list hashes to 0, while an empty one keeps the start value 1, so the two differ here
// as they do in the text.
std::size_t binsHash(const BinList& bins) {
  if (!bins) return 0;
  std::size_t h = 1;
  for (const BinRef& b : *bins) h = hashCombine(h, std::hash<BinInfo>{}(*b));
  return h;
}

}  // namespace

SolveBins solveBins(const ImagingSession& session, const std::optional<std::set<std::string>>& scoringMask) {
  const auto start = std::chrono::steady_clock::now();
  const BinList bins = precompute(session);
  // The views are built inside the timed span; the 0 only holds the place until the clock is read
  // again.
  SolveBins out{FilterAvailability::views(session, bins, scoringMask), 0};
  // Integer division drops the part of a millisecond: 1,999,999 ns is reported as 1 ms, and a
  // faster run can report 0.
  out.precomputeMillis =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 1'000'000;
  if (!out.views.planning || out.views.planning->empty()) throw NothingSchedulableException(NO_SCHEDULABLE_BINS);
  return out;
}

// Needs bins that passed solveBins and a scoring context that is not null, as both are
// dereferenced at once.
GaSolveResult solveResultOf(const SolveBins& bins, std::shared_ptr<const ScheduleScoring> scoring) {
  GaSolveResult result;
  result.feasibleWindowSec = scoring->feasibleWindowSec();
  result.maxAchievableBoost = scoring->maxAchievableBoost();
  result.binCount = static_cast<std::int32_t>(bins.views.planning->size());
  result.precomputeMillis = bins.precomputeMillis;
  // The move comes after the last read through scoring; done earlier, it would leave the pointer
  // null for the calls above.
  result.scoring = std::move(scoring);
  result.planningBins = bins.views.planning;
  result.unmaskedBins = bins.views.unmasked;
  return result;
}

// Two solves that each build their own scoring context never compare equal, even with identical
// fronts. A different precompute time is also enough to tell them apart.
bool operator==(const GaSolveResult& a, const GaSolveResult& b) {
  return a.paretoFront == b.paretoFront && a.utilizationStats == b.utilizationStats &&
         a.qualityStats == b.qualityStats && sameSeconds(a.feasibleWindowSec, b.feasibleWindowSec) &&
         sameDouble(a.maxAchievableBoost, b.maxAchievableBoost) && a.generationsCompleted == b.generationsCompleted &&
         a.budgetBound == b.budgetBound && a.binCount == b.binCount && a.precomputeMillis == b.precomputeMillis &&
         a.scoring == b.scoring && sameBins(a.planningBins, b.planningBins) && sameBins(a.unmaskedBins, b.unmaskedBins);
}

std::string toString(const GaSolveResult& r) {
  const auto chart = [](const geneloom::ChartPoint& p) { return p.text(); };
  return "GaSolveResult(paretoFront=" + listText(r.paretoFront, entryText) +
         ", utilizationStats=" + listText(r.utilizationStats, chart) +
         ", qualityStats=" + listText(r.qualityStats, chart) + ", feasibleWindowSec=" +
         listText(r.feasibleWindowSec,
                  [](const auto& e) { return (e.first ? e.first->displayName : "null") + "=" + std::to_string(e.second); }) +
         ", maxAchievableBoost=" + number(r.maxAchievableBoost) +
         ", generationsCompleted=" + std::to_string(r.generationsCompleted) +
         ", budgetBound=" + (r.budgetBound ? "true" : "false") + ", binCount=" + std::to_string(r.binCount) +
         ", precomputeMillis=" + std::to_string(r.precomputeMillis) +
         ", scoring=" + (r.scoring ? r.scoring->text() : "null") + ", planningBins=" + binsText(r.planningBins) +
         ", unmaskedBins=" + binsText(r.unmaskedBins) + ")";
}

}  // namespace vesperline::optimizer

// Equal results must hash alike, so a field that operator== ignores must not be added here. The
// scoring context goes in by address because equality compares its pointer.
std::size_t std::hash<vesperline::optimizer::GaSolveResult>::operator()(
    const vesperline::optimizer::GaSolveResult& r) const noexcept {
  using vesperline::hashCombine;
  std::size_t h = 1;
  for (const auto& e : r.paretoFront) h = hashCombine(h, std::hash<vesperline::ParetoEntry>{}(e));
  // The lists are folded in without their lengths, so a point moved from the end of one to the
  // start of the next leaves the hash unchanged; only equality separates such results.
  for (const auto& p : r.utilizationStats) h = hashCombine(h, p.hash());
  for (const auto& p : r.qualityStats) h = hashCombine(h, p.hash());
  for (const auto& [target, seconds] : r.feasibleWindowSec) {
    // A missing target adds 0 in its place, so its seconds still count.
    h = hashCombine(h, target ? std::hash<vesperline::Target>{}(*target) : 0);
    h = hashCombine(h, std::hash<std::int64_t>{}(seconds));
  }
  h = hashCombine(h, vesperline::hashDouble(r.maxAchievableBoost));
  h = hashCombine(h, std::hash<std::int32_t>{}(r.generationsCompleted));
  h = hashCombine(h, r.budgetBound ? 1231 : 1237);
  h = hashCombine(h, std::hash<std::int32_t>{}(r.binCount));
  h = hashCombine(h, std::hash<std::int64_t>{}(r.precomputeMillis));
  h = hashCombine(h, std::hash<const void*>{}(r.scoring.get()));
  h = hashCombine(h, vesperline::optimizer::binsHash(r.planningBins));
  return hashCombine(h, vesperline::optimizer::binsHash(r.unmaskedBins));
}
