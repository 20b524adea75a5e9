#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/SeededInitializer.h"
#include "optimizer/plan/PanelPreference.h"
#include "optimizer/plan/PlanStrategy.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// The rule-based plans a genetic solve plants into its first genomes.
enum class PlanSeedSource : std::uint8_t { GREEDY = 0, DISPATCH = 1 };

// A rule-based plan recorded as genes: the selection gene of every bin where the plan
// decided, and the bins where it was asked for a lock.
struct PlanSeedRecord {
  // (global bin, selection gene) in first-decision order; a later decision in a bin
  // overwrites the gene in place.
  std::vector<std::pair<std::int32_t, double>> selection;
  // Every bin in which the plan was asked to choose a target to lock, in first-asking order.
  std::vector<std::int32_t> lockStartBins;
  std::int32_t binCount = 0;  // bins of the recording run (the genome's selection loci)
  // The first bin at which, under panel balancing, the decoder's re-pick would not
  // reproduce the plan's choice.
  std::optional<std::int32_t> firstUnfaithfulBin;

  // Locus -> gene: the selection genes, and with dwell genes also a dwell gene of 0.0 at
  // locus b + binCount for each lock-start bin b (the shortest dwell, so a seeded lock may
  // be reconsidered as soon as the runner allows).
  SeedLoci seedLoci(bool dwelling) const;

  // "PlanSeedRecord(selection={7=0.5}, lockStartBins=[7], binCount=40, firstUnfaithfulBin=null)".
  std::string text() const;
  friend bool operator==(const PlanSeedRecord& a, const PlanSeedRecord& b);
};

// The gene under which the decoder picks entry `index` of `count`: (index + 0.5) / count.
inline double geneSelecting(std::int32_t index, std::int32_t count) {
  return (static_cast<double>(index) + 0.5) / static_cast<double>(count);
}

// An insertion-ordered map from bin to gene and an insertion-ordered set of bins, both
// indexed by bin so that recording a decision costs no allocation once grown.
class SeedRecorder {
 public:
  explicit SeedRecorder(std::int32_t binCount = 0);
  void record(std::int32_t binIdx, double gene);
  void lockStart(std::int32_t binIdx);
  // Keeps the first bin noted.
  void unfaithfulAt(std::int32_t binIdx) {
    if (!firstUnfaithfulBin_) firstUnfaithfulBin_ = binIdx;
  }
  const std::optional<std::int32_t>& firstUnfaithfulBin() const { return firstUnfaithfulBin_; }
  PlanSeedRecord finish() const;
  std::int32_t binCount() const { return binCount_; }

 private:
  std::int32_t binCount_;
  std::vector<std::pair<std::int32_t, double>> selection_;
  std::vector<std::int32_t> selectionAt_;  // position in selection_ by bin, -1 when none
  std::vector<std::int32_t> lockStarts_;
  std::vector<char> isLockStart_;
  std::optional<std::int32_t> firstUnfaithfulBin_;
};

// Wraps the plan's own policy, which makes every decision, and records for the bin of
// each decision the selection gene under which the dwell policy would decide the same.
class GeneRecordingPolicy final : public SchedulingPolicy {
 public:
  GeneRecordingPolicy(LockRunner& runner, SchedulingPolicy& inner, SeedRecorder& recorder, double handoffHours);

  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                           std::span<const std::int32_t> candidates) override;
  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override;

  // The gene that reproduces choosing `chosen` among the candidates: by group under panel
  // balancing, else by position; none when it is not a candidate.
  std::optional<double> geneFor(std::span<const std::int32_t> candidates, std::int32_t chosen) const;
  // The dwell policy's balanced re-pick for the gene.
  std::int32_t decodeWouldPick(std::span<const std::int32_t> candidates, double gene) const;
  const std::optional<std::int32_t>& firstUnfaithfulBin() const { return recorder_.firstUnfaithfulBin(); }

 private:
  LockRunner& runner_;
  SchedulingPolicy& inner_;
  SeedRecorder& recorder_;
  double handoffHours_;
  bool balancing_;
  PanelPreference panelPreference_;
  std::vector<std::int32_t> candidates_;
};

// Records the greedy and dispatch plans as seeds. A `runContext`, when given, must be
// built from the session and the bins; the recording run then simulates on it instead of
// building its own.
namespace GreedySeed {

using PolicyMaker = std::function<std::unique_ptr<SchedulingPolicy>(LockRunner&, const PlanGenerationContext&)>;

// The greedy-priority plan.
PlanSeedRecord record(const ImagingSession& session, const BinList& bins,
                             std::shared_ptr<const RunContext> runContext = nullptr);
// The dispatch plan under the session's scoring (the defaults without one).
PlanSeedRecord recordDispatch(const ImagingSession& session, const BinList& bins,
                                     std::shared_ptr<const RunContext> runContext = nullptr);
// One run of the policy the maker makes, wrapped in a recording policy.
PlanSeedRecord recordSeed(const ImagingSession& session, const BinList& bins, const PolicyMaker& maker,
                                 std::shared_ptr<const RunContext> runContext = nullptr);

}  // namespace GreedySeed

// The record of a seed source: GREEDY through GreedySeed::record, DISPATCH through
// GreedySeed::recordDispatch.
PlanSeedRecord recordSeed(PlanSeedSource source, const ImagingSession& session, const BinList& bins,
                          std::shared_ptr<const RunContext> runContext = nullptr);

// The genes under which the decoder reproduces the source's plan over these bins (dwell
// loci too when `dwelling`); empty when the plan records nothing.
SeedLoci recordSeedLoci(PlanSeedSource source, const ImagingSession& session, const BinList& bins, bool dwelling,
                        std::shared_ptr<const RunContext> runContext = nullptr);

}  // namespace vesperline::optimizer

template <>
struct std::hash<vesperline::optimizer::PlanSeedRecord> {
  std::size_t operator()(const vesperline::optimizer::PlanSeedRecord& r) const noexcept;
};
