#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/Schedule.h"
#include "optimizer/BinInfo.h"
#include "optimizer/LockRunner.h"
#include "optimizer/RunContext.h"

namespace geneloom {
class Individual;
}
namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

class DwellPolicy;

// What a genome means, and the schedule it produces. With n bins, loci 0..n-1 are the
// selection genes of the bins (which candidate the policy prefers) and, when present,
// loci n..2n-1 their dwell genes (how long a lock started there stays before it is
// reconsidered). Decoding runs the night simulation over the bins with a DwellPolicy
// reading those genes; it draws no random numbers.
//
// Immutable after construction; one decoder serves every evaluation thread of a solve at
// once. Each thread simulates on a runner and a policy of its own, kept between its
// decodes so that evaluation allocates nothing once their buffers have grown.
class ScheduleDecoder {
 public:
  // `bins` are the solve's planning bins in global order; the session must outlive the
  // decoder. Builds the simulation's run context.
  ScheduleDecoder(std::shared_ptr<const ImagingSession> session, BinList bins, double dwellScale);
  ~ScheduleDecoder();
  ScheduleDecoder(const ScheduleDecoder&) = delete;
  ScheduleDecoder& operator=(const ScheduleDecoder&) = delete;

  // The schedule of the individual's linear genome. A genome of other than n or 2n loci
  // fails with std::invalid_argument naming both counts.
  Schedule decode(const geneloom::Individual& individual) const;
  // The schedule of these locus values (all of them, in locus order). No values: an empty
  // schedule.
  Schedule buildSchedule(std::span<const double> genes) const;

  // Simulates the genes on this thread's runner and returns its slots, valid until this
  // thread's next simulation with this decoder. Checks the locus count as decode does.
  std::span<const RunSlot> simulate(std::span<const double> genes) const;
  // The schedule of this thread's last simulation (walls written, slots converted).
  Schedule lastSchedule() const;
  // Lets this thread's runner and policy go now rather than when the thread ends or
  // decodes for another decoder.
  void releaseThisThread() const;

  const BinList& bins() const { return bins_; }
  double dwellScale() const { return dwellScale_; }
  const std::shared_ptr<const RunContext>& context() const { return context_; }
  // Bins per night, nights in order of their first bin.
  const std::vector<std::pair<std::int32_t, std::int32_t>>& binCountByNight() const { return binCountByNight_; }
  // Each night's full-dark seconds (the last bin's of the night), nights with at least 1.
  const std::vector<std::pair<std::int32_t, std::int64_t>>& fullDarkSecByNight() const { return fullDarkSecByNight_; }
  // Seconds of each night for dwell scaling, by night index: the larger of its full-dark
  // seconds and its bins x the bin length (0 for a night without bins).
  const std::vector<std::int64_t>& nightSeconds() const { return nightSec_; }

  // "genome has L loci; this decoder's n bins admit only n (selection only) or 2n
  // (selection + dwell)" unless L is n or 2n.
  static void checkLocusCount(std::size_t loci, std::size_t bins);

  // One thread's simulation state (internal).
  struct Workspace;

 private:
  Workspace& workspace() const;

  std::shared_ptr<const ImagingSession> session_;
  BinList bins_;
  double dwellScale_;
  std::shared_ptr<const RunContext> context_;
  std::uint64_t id_;
  std::vector<std::pair<std::int32_t, std::int32_t>> binCountByNight_;
  std::vector<std::pair<std::int32_t, std::int64_t>> fullDarkSecByNight_;
  std::vector<std::int64_t> nightSec_;
};

}  // namespace vesperline::optimizer
