/*
 * Measures how much of the usable time a schedule spends imaging, overall and target by target.
 * The static functions first derive feasible and dark seconds; the constructor joins these with
 * the session's blocks into weighted entries. Scoring sums durations per target key and expected
 * frames per block in the thread's scratch, and finish turns the sums into one number. The keys
 * from recordKeys tie these stages together, so that equal target records pool their blocks and
 * seconds.
 */
#include "optimizer/fit/UtilizationObjective.h"

#include <algorithm>
#include <stdexcept>

#include "model/ImagingSession.h"

namespace vesperline::optimizer {

namespace {

// Per session target, the first target with an equal record (maps keyed by record merge
// equal targets).
std::vector<std::int32_t> recordKeys(const std::vector<TargetRef>& targets) {
  // Records A, B, A give keys 0, 1, 0. Keys are positions in the target list, so arrays indexed by
  // key need as many places as there are targets.
  std::vector<std::int32_t> key(targets.size());
  for (std::size_t t = 0; t < targets.size(); ++t) {
    key[t] = static_cast<std::int32_t>(t);
    for (std::size_t u = 0; u < t; ++u) {
      if (targets[u] == targets[t] || *targets[u] == *targets[t]) {
        key[t] = key[u];
        break;
      }
    }
  }
  return key;
}

}  // namespace

TargetSeconds UtilizationObjective::computeFeasibleWindowSec(const ImagingSession& session, const BinList& bins,
                                                              std::int64_t binSec) {
  const auto& targets = session.targets();
  const auto& blocks = session.imagingBlocks();
  const std::vector<std::int32_t> blockTarget = blockTargetPositions(session);
  const ReservationWalls& walls = session.reservationWalls();
  std::vector<std::int64_t> seconds(targets.size(), 0);
  std::vector<std::uint8_t> counts(targets.size(), 0);
  if (bins) {
    for (const BinRef& bin : *bins) {
      // The flags are cleared for each bin and set rather than counted, so a target with several
      // valid blocks in a bin gains that bin's time once.
      std::fill(counts.begin(), counts.end(), 0);
      for (std::int32_t b : bin->validBlocks.indices()) {
        const auto bi = static_cast<std::size_t>(b);
        if (blocks.at(bi)->filterPlan.desiredIntegrationSeconds >= 1) counts[static_cast<std::size_t>(blockTarget[bi])] = 1;
      }
      // A 300 second bin with 120 seconds under walls gives 180.
      const std::int64_t contribution =
          walls.isEmpty() ? binSec
                          : std::max<std::int64_t>(0, binSec - walls.overlapSec(bin->epochSec, bin->epochSec + binSec));
      for (std::size_t t = 0; t < targets.size(); ++t) {
        if (counts[t]) seconds[t] += contribution;
      }
    }
  }
  // One entry per distinct target record, in first-appearance order, with the value of
  // the last equal target.
  const std::vector<std::int32_t> key = recordKeys(targets);
  TargetSeconds out;
  std::vector<std::int32_t> entryOfKey(targets.size(), -1);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto k = static_cast<std::size_t>(key[t]);
    if (entryOfKey[k] < 0) {
      // The entry's place is read before emplace_back, when size() is still the index of the new
      // element.
      entryOfKey[k] = static_cast<std::int32_t>(out.size());
      out.emplace_back(targets[t], seconds[t]);
    } else {
      out[static_cast<std::size_t>(entryOfKey[k])].second = seconds[t];
    }
  }
  return out;
}

std::int64_t UtilizationObjective::computeDarkSeconds(const BinList& bins, std::int64_t binSec, std::int64_t walledSec) {
  // A null list counts as no bins. 96 bins of 300 seconds with 1800 walled give 27000; a result
  // below 1 makes scoreSlots divide by the scheduled seconds instead.
  const auto n = static_cast<std::int64_t>(bins ? bins->size() : 0);
  return n * binSec - walledSec;
}

UtilizationObjective::UtilizationObjective(const ImagingSession& session, TargetSeconds feasibleWindowSec,
                                           double globalWeight, double completionWeight, std::int64_t darkSeconds)
    : feasibleWindowSec_(std::move(feasibleWindowSec)),
      globalWeight_(globalWeight),
      completionWeight_(completionWeight),
      darkSeconds_(darkSeconds) {
  const auto& targets = session.targets();
  const auto& blocks = session.imagingBlocks();
  const std::vector<std::int32_t> key = recordKeys(targets);
  const std::vector<std::int32_t> blockTarget = blockTargetPositions(session);
  keyCount_ = static_cast<std::int32_t>(targets.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    blockKey_.push_back(key[static_cast<std::size_t>(blockTarget[b])]);
    blockDesiredFrames_.push_back(blocks[b]->filterPlan.desiredSubframes());
  }
  for (const auto& [target, seconds] : feasibleWindowSec_) {
    std::int32_t k = -1;
    for (std::size_t t = 0; t < targets.size() && k < 0; ++t) {
      if (targets[t] == target || *targets[t] == *target) k = key[t];
    }
    if (k < 0) throw std::invalid_argument("a feasible window names a target that is not one of the session's");
    // With a completion weight of 0.5, a target 40% complete weighs 1.2 against 1.0 for an
    // untouched one.
    Entry e{k, seconds, 0, 1.0 + completionWeight_ * completionFraction(*target), 0, 0};
    e.firstBlock = static_cast<std::int32_t>(blockList_.size());
    // Each entry's blocks are appended in one run, so firstBlock and endBlock bound them in
    // blockList_. Matching by key also brings in blocks of equal target records.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (blockKey_[b] != k) continue;
      blockList_.push_back(static_cast<std::int32_t>(b));
      e.desiredSec += blocks[b]->filterPlan.desiredIntegrationSeconds;
    }
    e.endBlock = static_cast<std::int32_t>(blockList_.size());
    entries_.push_back(e);
  }
}

UtilizationObjective::Scratch& UtilizationObjective::scratch() {
  // All objectives scoring on a thread share this buffer, and scoreSlots resizes and zeroes it on
  // entry. A view or totalScheduledSeconds callback must not score another schedule, as that would
  // overwrite the sums in progress.
  thread_local Scratch s;
  return s;
}

// Every block must reach its frame count by itself; a surplus in one filter does not make up for
// another. With 10 frames desired, 9.5 expected rounds to 10 and passes, while 9.4 does not. A
// target without blocks or desired seconds is never complete.
bool UtilizationObjective::isComplete(const Entry& e, const std::vector<double>& expected) const {
  if (e.firstBlock == e.endBlock || e.desiredSec < 1) return false;
  for (std::int32_t i = e.firstBlock; i < e.endBlock; ++i) {
    const auto b = static_cast<std::size_t>(blockList_[static_cast<std::size_t>(i)]);
    if (roundHalfUp(expected[b]) < static_cast<double>(blockDesiredFrames_[b])) return false;
  }
  return true;
}

double UtilizationObjective::finish(const Scratch& s, std::int64_t imagingSec, std::int64_t denominator) const {
  const double g =
      denominator < 1 ? 0.0
                      : std::clamp(static_cast<double>(imagingSec) / static_cast<double>(denominator), 0.0, 1.0);
  // Without target entries the global share stands alone, whatever its weight.
  if (feasibleWindowSec_.empty()) return g;
  double numerator = 0.0;
  double weights = 0.0;
  for (const Entry& e : entries_) {
    double u = 1.0;
    // Completeness is tested first, so a finished target counts as 1 even when it has no feasible
    // seconds.
    if (!isComplete(e, s.expected)) {
      // Skipping leaves the target out of both sums, so one that could not be imaged does not
      // lower the mean.
      if (e.feasibleSec < 1 || e.desiredSec < 1) continue;
      // The smaller limit applies: 1800 seconds imaged with 3600 feasible and 7200 desired give
      // 0.5.
      u = std::clamp(s.imagedSec[static_cast<std::size_t>(e.key)] /
                         static_cast<double>(std::min(e.feasibleSec, e.desiredSec)),
                     0.0, 1.0);
    }
    numerator += u * e.weight;
    weights += e.weight;
  }
  const double t = weights > 0.0 ? numerator / weights : 0.0;
  // With a global weight of 0.3, g = 0.5 and t = 0.9 give 0.15 + 0.63 = 0.78.
  return std::clamp(globalWeight_ * g + (1.0 - globalWeight_) * t, 0.0, 1.0);
}

double UtilizationObjective::score(const Schedule& schedule) const {
  const auto blocks = static_cast<std::int32_t>(blockKey_.size());
  return scoreSlots(std::span<const ScheduleSlot>(schedule.slots),
                    [blocks](const ScheduleSlot& s) { return scoredSlotOf(s, blocks); },
                    [&schedule] { return schedule.totalScheduledSeconds(); });
}

}  // namespace vesperline::optimizer
