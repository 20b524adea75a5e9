/*
 * Turns a gene vector into a schedule by running the night simulation. The constructor prepares
 * what stays fixed for a solve: the run context, the per-night tables and an id. simulate splits
 * the genes, resets the calling thread's runner and policy and drives them, leaving the slots in
 * that runner. lastSchedule builds from the same runner, so it has to follow simulate on the same
 * thread, as buildSchedule does.
 */
#include "optimizer/ScheduleDecoder.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "geneloom/Genome.h"
#include "geneloom/Individual.h"
#include "model/ImagingSession.h"
#include "optimizer/DwellPolicy.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/ScheduleEvaluator.h"

namespace vesperline::optimizer {

namespace {

// Starts at 1 because owner 0 marks a workspace that serves no decoder. Ids are compared rather
// than addresses, since a new decoder may sit where a destroyed one was and would then pick up its
// stale runner.
std::atomic<std::uint64_t> nextDecoderId{1};

}  // namespace

// One thread's simulation state for the decoder it last served.
struct ScheduleDecoder::Workspace {
  std::uint64_t owner = 0;
  std::unique_ptr<LockRunner> runner;
  // Built on *runner, so it is dropped before the runner is; being declared after it, it is also
  // destroyed first.
  std::unique_ptr<DwellPolicy> policy;
};

ScheduleDecoder::ScheduleDecoder(std::shared_ptr<const ImagingSession> session, BinList bins, double dwellScale)
    : session_(std::move(session)), bins_(std::move(bins)), dwellScale_(dwellScale), id_(nextDecoderId.fetch_add(1)) {
  if (!session_) throw std::invalid_argument("ScheduleDecoder needs a session");
  if (!bins_) bins_ = makeBinList({});
  // Without bins context_ stays null. Only an empty genome passes the locus check then, and
  // simulate returns for it before asking for a runner.
  if (!bins_->empty()) context_ = RunContext::of(*session_, bins_);
  const std::int64_t binSec = session_->effectiveBinSec();
  std::int32_t maxNight = -1;
  for (const BinRef& b : *bins_) {
    auto count = std::find_if(binCountByNight_.begin(), binCountByNight_.end(),
                              [&](const auto& e) { return e.first == b->nightIdx; });
    if (count == binCountByNight_.end()) {
      binCountByNight_.emplace_back(b->nightIdx, 1);
    } else {
      ++count->second;
    }
    auto dark = std::find_if(fullDarkSecByNight_.begin(), fullDarkSecByNight_.end(),
                             [&](const auto& e) { return e.first == b->nightIdx; });
    if (dark == fullDarkSecByNight_.end()) {
      fullDarkSecByNight_.emplace_back(b->nightIdx, b->nightFullDarkSec);
    } else {
      dark->second = b->nightFullDarkSec;
    }
    maxNight = std::max(maxNight, b->nightIdx);
  }
  // Dropped only after the loop, because a later bin of the night overwrites the value: 0 followed
  // by 3600 keeps the night.
  std::erase_if(fullDarkSecByNight_, [](const auto& e) { return e.second < 1; });
  // Sized by the highest night index, so nights 0 and 2 give three entries with a 0 in the middle,
  // and no bins give none.
  nightSec_.assign(static_cast<std::size_t>(maxNight + 1), 0);
  for (const auto& [night, count] : binCountByNight_) {
    if (night < 0) continue;
    std::int64_t fullDark = 0;
    for (const auto& [n, sec] : fullDarkSecByNight_) {
      if (n == night) fullDark = sec;
    }
    // With 20 bins of 900 s and 16200 full-dark seconds the night counts 18000 s.
    nightSec_[static_cast<std::size_t>(night)] = std::max(fullDark, static_cast<std::int64_t>(count) * binSec);
  }
}

ScheduleDecoder::~ScheduleDecoder() = default;

void ScheduleDecoder::checkLocusCount(std::size_t loci, std::size_t bins) {
  if (loci == bins || loci == 2 * bins) return;
  throw std::invalid_argument("genome has " + std::to_string(loci) + " loci; this decoder's " + std::to_string(bins) +
                              " bins admit only " + std::to_string(bins) + " (selection only) or " +
                              std::to_string(2 * bins) + " (selection + dwell)");
}

namespace {

ScheduleDecoder::Workspace& threadWorkspace() {
  thread_local ScheduleDecoder::Workspace w;
  return w;
}

}  // namespace

ScheduleDecoder::Workspace& ScheduleDecoder::workspace() const {
  Workspace& w = threadWorkspace();
  if (w.owner != id_) {
    // The policy goes before its runner is replaced, and owner is set last: if building the runner
    // throws, the old one is still tagged with its own decoder, which rebuilds the policy on
    // demand.
    w.policy.reset();
    w.runner = std::make_unique<LockRunner>(context_);
    w.owner = id_;
  }
  return w;
}

std::span<const RunSlot> ScheduleDecoder::simulate(std::span<const double> genes) const {
  const std::size_t n = bins_->size();
  checkLocusCount(genes.size(), n);
  // Reached with no genes only when there are no bins, as the check above throws otherwise.
  if (genes.empty()) return {};
  // For n = 3, six genes split into selection 0..2 and dwell 3..5; three genes leave dur empty.
  const bool dwelling = genes.size() == 2 * n;
  const std::span<const double> sel = genes.first(n);
  const std::span<const double> dur = dwelling ? genes.subspan(n, n) : std::span<const double>();
  Workspace& w = workspace();
  w.runner->reset(static_cast<std::int32_t>(sel.size()));
  if (!w.policy) {
    w.policy = std::make_unique<DwellPolicy>(*w.runner, sel, dur, nightSec_, dwellScale_,
                                             session_->criteria().mosaicPanelHandoffHours);
  } else {
    // Passing the genes is enough: the other constructor arguments are fixed per decoder, and a
    // change of decoder drops the policy.
    w.policy->reset(sel, dur);
  }
  PolicyDriver::simulate(*w.runner, *w.policy);
  return w.runner->slots();
}

// If another decoder has used this thread since, workspace() makes a fresh runner and the earlier
// simulation is gone.
Schedule ScheduleDecoder::lastSchedule() const { return workspace().runner->build(); }

void ScheduleDecoder::releaseThisThread() const {
  Workspace& w = threadWorkspace();
  // A workspace that has passed to another decoder is left alone.
  if (w.owner != id_) return;
  w.policy.reset();
  w.runner.reset();
  w.owner = 0;
}

Schedule ScheduleDecoder::buildSchedule(std::span<const double> genes) const {
  if (genes.empty()) {
    checkLocusCount(0, bins_->size());
    return Schedule{};
  }
  simulate(genes);
  return lastSchedule();
}

Schedule ScheduleDecoder::decode(const geneloom::Individual& individual) const {
  std::vector<double> genes;
  copyGenes(individual.linearGenome(), genes);
  return buildSchedule(genes);
}

}  // namespace vesperline::optimizer
