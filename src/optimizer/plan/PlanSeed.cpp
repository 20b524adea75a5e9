/*
 * Runs a rule-based plan through the simulation once and writes its decisions down as genes a
 * genetic solve can start from. A request passes from recordSeedLoci through the source's entry
 * point to GreedySeed::recordSeed, which wraps the plan's policy in a GeneRecordingPolicy. The
 * wrapper lets the inner policy decide, translates the answer into a gene and stores it in a
 * SeedRecorder shared for the whole run. When the simulation ends, finish() copies the recorder
 * into a PlanSeedRecord, and seedLoci() lays that out as loci.
 */
#include "optimizer/plan/PlanSeed.h"

#include "model/ImagingSession.h"
#include "optimizer/Indices.h"
#include "optimizer/MosaicGroups.h"
#include "optimizer/plan/PriorityGreedy.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

// A selection gene's locus is its bin number, and the dwell loci follow as a second block. With
// binCount 40, a lock start in bin 7 adds locus 47.
SeedLoci PlanSeedRecord::seedLoci(bool dwelling) const {
  SeedLoci loci = selection;
  if (!dwelling) return loci;
  loci.reserve(selection.size() + lockStartBins.size());
  for (std::int32_t b : lockStartBins) loci.emplace_back(b + binCount, 0.0);
  return loci;
}

std::string PlanSeedRecord::text() const {
  std::string out = "PlanSeedRecord(selection={";
  for (std::size_t i = 0; i < selection.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(selection[i].first) + "=" + text::formatDouble(selection[i].second);
  }
  out += "}, lockStartBins=[";
  for (std::size_t i = 0; i < lockStartBins.size(); ++i) out += (i ? ", " : "") + std::to_string(lockStartBins[i]);
  out += "], binCount=" + std::to_string(binCount) + ", firstUnfaithfulBin=" +
         (firstUnfaithfulBin ? std::to_string(*firstUnfaithfulBin) : std::string("null")) + ")";
  return out;
}

// Both lists are compared in recorded order, so the same genes recorded in another order make an
// unequal record.
bool operator==(const PlanSeedRecord& a, const PlanSeedRecord& b) {
  if (a.selection.size() != b.selection.size() || a.lockStartBins != b.lockStartBins || a.binCount != b.binCount ||
      a.firstUnfaithfulBin != b.firstUnfaithfulBin) {
    return false;
  }
  for (std::size_t i = 0; i < a.selection.size(); ++i) {
    // Genes are compared with sameDouble and hashed with hashDouble. The two must agree on which
    // values are equal, or equal records could land in different hash buckets.
    if (a.selection[i].first != b.selection[i].first || !sameDouble(a.selection[i].second, b.selection[i].second)) {
      return false;
    }
  }
  return true;
}

// A negative count sizes both tables as zero, and they grow on demand. The filler is -1 because 0
// is a real position in selection_.
SeedRecorder::SeedRecorder(std::int32_t binCount) : binCount_(binCount) {
  selectionAt_.assign(u(std::max(0, binCount)), -1);
  isLockStart_.assign(u(std::max(0, binCount)), 0);
}

// Recording (7, 0.5), (3, 0.25), (7, 0.75) leaves {7=0.75, 3=0.25}: bin 7 keeps its first place
// but takes the last gene. Negative bins are ignored.
void SeedRecorder::record(std::int32_t binIdx, double gene) {
  if (binIdx < 0) return;
  if (u(binIdx) >= selectionAt_.size()) selectionAt_.resize(u(binIdx) + 1, -1);
  // Take this reference only after the resize above, which may move the table's storage.
  std::int32_t& at = selectionAt_[u(binIdx)];
  if (at < 0) {
    at = static_cast<std::int32_t>(selection_.size());
    selection_.emplace_back(binIdx, gene);
  } else {
    selection_[u(at)].second = gene;
  }
}

void SeedRecorder::lockStart(std::int32_t binIdx) {
  if (binIdx < 0) return;
  if (u(binIdx) >= isLockStart_.size()) isLockStart_.resize(u(binIdx) + 1, 0);
  // Repeated attempts in a bin stop here, so seedLoci emits a single dwell locus for it.
  if (isLockStart_[u(binIdx)]) return;
  isLockStart_[u(binIdx)] = 1;
  lockStarts_.push_back(binIdx);
}

PlanSeedRecord SeedRecorder::finish() const {
  return PlanSeedRecord{selection_, lockStarts_, binCount_, firstUnfaithfulBin_};
}

// The runner, inner policy and recorder are held by reference and must outlive this object.
// Whether panels are balanced is read once here and holds for the whole run.
GeneRecordingPolicy::GeneRecordingPolicy(LockRunner& runner, SchedulingPolicy& inner, SeedRecorder& recorder,
                                         double handoffHours)
    : runner_(runner),
      inner_(inner),
      recorder_(recorder),
      handoffHours_(handoffHours),
      balancing_(runner.balancingPanels()),
      panelPreference_(runner) {
  candidates_.reserve(u(runner.context().sessionTargetCount()));
}

std::int32_t GeneRecordingPolicy::candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                                              std::span<const std::int32_t> candidates) {
  // The inner answer is returned unchanged, so recording does not alter the choice. The lock start
  // is noted even when no gene can be found for it.
  const std::int32_t chosen = inner_.candidateAt(index, binIdx, bin, candidates);
  recorder_.lockStart(binIdx);
  // A later attempt in the bin overwrites the gene: the attempt that locks is kept.
  if (const std::optional<double> gene = geneFor(candidates, chosen)) recorder_.record(binIdx, *gene);
  return chosen;
}

std::int32_t GeneRecordingPolicy::reconsider(std::int32_t binIdx, const BinInfo& bin) {
  const std::int32_t wanted = inner_.reconsider(binIdx, bin);
  // With no wanted target nothing is recorded, and a gene already stored for this bin stays.
  if (wanted == NO_TARGET) return wanted;
  const std::span<const std::int32_t> found = runner_.candidatesAt(binIdx);
  // Copying into the reused buffer keeps the list independent of the runner's own storage while
  // the re-pick below queries the runner again.
  candidates_.assign(found.begin(), found.end());
  const std::optional<double> gene = geneFor(candidates_, wanted);
  if (!gene) return wanted;
  recorder_.record(binIdx, *gene);
  // The re-pick is compared only under balancing and only until one mismatch is noted, since the
  // recorder keeps just the first such bin.
  if (balancing_ && !recorder_.firstUnfaithfulBin() &&
      !runner_.context().isSameObject(decodeWouldPick(candidates_, *gene), wanted)) {
    recorder_.unfaithfulAt(binIdx);
  }
  return wanted;
}

std::optional<double> GeneRecordingPolicy::geneFor(std::span<const std::int32_t> candidates,
                                                   std::int32_t chosen) const {
  const RunContext& c = runner_.context();
  // Under balancing the index and count come from groupSelectionOf instead of the candidate's
  // plain position in the list.
  if (balancing_) {
    const auto groupOf = [&c](std::int32_t t) { return c.mosaicGroups().groupIndexOf(t); };
    const auto selection = groupSelectionOf(candidates, chosen, groupOf);
    if (!selection) return std::nullopt;
    return geneSelecting(selection->first, selection->second);
  }
  // The first match wins. A match at index 2 of 4 gives 2.5 / 4 = 0.625, the middle of the slice
  // from 0.5 to 0.75, well away from both neighbours. An empty list skips the loop, so the count
  // is never zero in the division.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (c.isSameObject(candidates[i], chosen)) {
      return geneSelecting(static_cast<std::int32_t>(i), static_cast<std::int32_t>(candidates.size()));
    }
  }
  return std::nullopt;
}

// Picks by gene first, then lets the hand-off rule override that pick with the running panel. The
// incumbent is read from the runner, so this must run before the decision being recorded changes
// the lock.
std::int32_t GeneRecordingPolicy::decodeWouldPick(std::span<const std::int32_t> candidates, double gene) const {
  const RunContext& c = runner_.context();
  const auto groupOf = [&c](std::int32_t t) { return c.mosaicGroups().groupIndexOf(t); };
  const auto isBalanced = [this](std::int32_t t) { return runner_.isBalancedPanel(t); };
  const std::int32_t picked = pickGrouped(candidates, groupOf, panelPreference_, gene);
  const std::int32_t incumbent = runner_.lockedTarget();
  if (keepsIncumbentPanel(runner_, incumbent, picked, candidates, isBalanced, groupOf, handoffHours_)) {
    return incumbent;
  }
  return picked;
}

PlanSeedRecord GreedySeed::recordSeed(const ImagingSession& session, const BinList& bins, const PolicyMaker& maker,
                                      std::shared_ptr<const RunContext> runContext) {
  // Null or empty bins give a default record with binCount 0, which yields no loci even with
  // dwelling on.
  if (!bins || bins->empty()) return PlanSeedRecord{};
  const PlanGenerationContext ctx(session, bins, priorityComparator(session.targetPriorityOrder()),
                                  std::move(runContext));
  SeedRecorder recorder(ctx.binCount());
  // Declared outside the lambda because the recording policy only refers to it, so it has to stay
  // alive until the simulation returns.
  std::unique_ptr<SchedulingPolicy> inner;
  const double handoffHours = session.criteria().mosaicPanelHandoffHours;
  // The resulting schedule is dropped, as the recorder, filled as a side effect, holds everything
  // needed.
  simulatePlan(ctx, [&](LockRunner& runner) -> std::unique_ptr<SchedulingPolicy> {
    inner = maker(runner, ctx);
    return std::make_unique<GeneRecordingPolicy>(runner, *inner, recorder, handoffHours);
  });
  return recorder.finish();
}

PlanSeedRecord GreedySeed::record(const ImagingSession& session, const BinList& bins,
                                  std::shared_ptr<const RunContext> runContext) {
  // The factory is called at once and discarded. The policy it makes may keep referring to ctx,
  // which lives in recordSeed for the whole run.
  return recordSeed(
      session, bins,
      [](LockRunner& runner, const PlanGenerationContext& ctx) { return PriorityGreedyStrategy::policyFactory(ctx)(runner); },
      std::move(runContext));
}

PlanSeedRecord GreedySeed::recordDispatch(const ImagingSession& session, const BinList& bins,
                                          std::shared_ptr<const RunContext> runContext) {
  return recordSeed(
      session, bins,
      [](LockRunner& runner, const PlanGenerationContext& ctx) { return DispatchStrategy::policyFactory(ctx)(runner); },
      std::move(runContext));
}

PlanSeedRecord recordSeed(PlanSeedSource source, const ImagingSession& session, const BinList& bins,
                          std::shared_ptr<const RunContext> runContext) {
  // Any value other than GREEDY takes the dispatch branch, so a new source needs its own case
  // here.
  return source == PlanSeedSource::GREEDY ? GreedySeed::record(session, bins, std::move(runContext))
                                          : GreedySeed::recordDispatch(session, bins, std::move(runContext));
}

SeedLoci recordSeedLoci(PlanSeedSource source, const ImagingSession& session, const BinList& bins, bool dwelling,
                        std::shared_ptr<const RunContext> runContext) {
  // The record is a temporary, and seedLoci returns its own list, so the result does not depend on
  // it.
  return recordSeed(source, session, bins, std::move(runContext)).seedLoci(dwelling);
}

}  // namespace vesperline::optimizer

// Mixes in the same four fields that equality compares, in the same list order. A field added to
// one has to be added to the other.
std::size_t std::hash<vesperline::optimizer::PlanSeedRecord>::operator()(
    const vesperline::optimizer::PlanSeedRecord& r) const noexcept {
  using vesperline::hashCombine;
  std::size_t h = 0x5eed;
  for (const auto& [bin, gene] : r.selection) {
    h = hashCombine(hashCombine(h, std::hash<std::int32_t>{}(bin)), vesperline::hashDouble(gene));
  }
  for (std::int32_t b : r.lockStartBins) h = hashCombine(h, std::hash<std::int32_t>{}(b));
  h = hashCombine(h, std::hash<std::int32_t>{}(r.binCount));
  // A missing bin contributes 0. Should a real bin hash to 0 too, the cost is a collision, because
  // equality compares the optional itself.
  return hashCombine(h, r.firstUnfaithfulBin ? std::hash<std::int32_t>{}(*r.firstUnfaithfulBin) : 0);
}
