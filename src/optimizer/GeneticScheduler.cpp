/*
 * Plans a session by genetic search and returns the resulting front as decoded, scored schedules.
 * A solve checks its settings, lets WallsOnly take over where it applies, then cuts the bins,
 * builds decoder and scoring, records seed genomes, searches, and decodes the front again. The
 * search and the final decoding share one decoder, one scoring context and, when multi-threaded,
 * one worker pool. What a solve builds lives in local variables, and the scheduler itself keeps
 * just the session and the thread count.
 */
#include "optimizer/GeneticScheduler.h"

#include <stdexcept>

#include "geneloom/ParallelEvaluation.h"
#include "geneloom/UsableCpus.h"
#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/NothingSchedulableException.h"
#include "optimizer/ScheduleDecoder.h"
#include "optimizer/ScheduleObjectives.h"
#include "optimizer/SolveStreams.h"
#include "optimizer/WallsOnly.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {

GeneticScheduler::GeneticScheduler(std::shared_ptr<const ImagingSession> session, int evaluationThreads)
    : session_(std::move(session)), evaluationThreads_(evaluationThreads) {
  // Tests the member, since the parameter has already been moved from.
  if (!session_) throw std::invalid_argument("GeneticScheduler needs a session");
}

GaSolveResult GeneticScheduler::solve(const GaSolveParams& p, SolveDiagnostics* diagnostics) const {
  // Checked before the walls-only branch, so bad settings fail even when no search would run. The
  // fields not named here keep their defaults; mutationSigma is not among those checked.
  if (auto problem = findGaSettingProblem({.generations = p.generations,
                                           .populationSize = p.populationSize,
                                           .mutationProb = p.mutationProb,
                                           .crossoverProb = p.crossoverProb})) {
    throw std::invalid_argument(problem->message);
  }
  const ImagingSession& session = *session_;
  const std::size_t blockCount = session.imagingBlocks().size();
  // A session taken over here skips the filter and bin checks below and leaves diagnostics
  // untouched, so a fresh one still shows 0 threads.
  if (WallsOnly::takesOver(session, p.wallsNightIdx)) return WallsOnly::solve(session_, p.scoringMask, p.wallsNightIdx);
  if (auto message = FilterAvailability::nothingAvailableMessage(session)) throw NothingSchedulableException(*message);

  const SolveBins solved = solveBins(session, p.scoringMask);
  const FilterAvailability::Views& views = solved.views;
  const std::size_t binCount = views.planning->size();

  log::info(LOGGER, "Starting MOGA: " + std::to_string(blockCount) + " blocks, " + std::to_string(binCount) +
                        " time bins (" + std::to_string(session.effectiveBinSec()) + "s each) over " +
                        std::to_string(session.twilightRanges().size()) + " night(s), precompute " +
                        std::to_string(solved.precomputeMillis) + "ms, pop=" + std::to_string(p.populationSize) +
                        ", gen=" + std::to_string(p.generations));

  const SolveStreams streams(p.rng);
  // Everything the evaluation threads read is built here, before the search starts.
  session.prepare();
  // The decoder works on the planning view and the scoring on the scoring view, whose mask the
  // caller can set. Without dwell genes the scale is 1.0.
  auto decoder = std::make_shared<const ScheduleDecoder>(session_, views.planning, p.dwellScale.value_or(1.0));
  auto scoring = std::make_shared<const ScheduleScoring>(session_, views.scoring);

  std::vector<SeedLoci> seeds;
  for (PlanSeedSource source : p.seeds) {
    SeedLoci loci = recordSeedLoci(source, session, views.planning, p.dwellScale.has_value(), decoder->context());
    // A source that records no genes is dropped, so fewer seeds than p.seeds may reach the search.
    if (!loci.empty()) seeds.push_back(std::move(loci));
  }

  // The presence of dwellScale decides, not its value: 120 bins make 120 loci without it and 240
  // with it, even at a scale of 0.0.
  const auto loci = static_cast<std::int32_t>(p.dwellScale ? 2 * binCount : binCount);
  const GaSearchSettings settings{.generations = p.generations,
                                  .populationSize = p.populationSize,
                                  .mutationProb = p.mutationProb,
                                  .crossoverProb = p.crossoverProb,
                                  .mutationSigma = p.mutationSigma,
                                  .multiThreaded = p.multiThreaded,
                                  .threads = evaluationThreads_,
                                  .timeBudgetSec = p.timeBudgetSec};
  // One pool for the search and for decoding its front afterwards.
  const int threads = gaSearchThreads(settings);
  // Owned here because the settings carry only a raw pointer: the pool must outlive both the
  // search and the decoding below. It stays null in a single-threaded solve, which then decodes in
  // a plain loop.
  std::unique_ptr<geneloom::WorkerPool> pool;
  if (p.multiThreaded) pool = geneloom::ParallelEvaluation::newDaemonPool(threads);
  GaSearchSettings pooled = settings;
  pooled.pool = pool.get();
  GaSearchOutcome outcome = runGaSearch(loci, pooled, streams, std::move(seeds),
                                        std::make_shared<ScheduleObjectives>(decoder, scoring), LOGGER);
  // Filled before the front is decoded, so the figures are there even if decoding throws.
  if (diagnostics) {
    diagnostics->loci = loci;
    diagnostics->lastElites = outcome.lastElites;
    diagnostics->threads = p.multiThreaded ? threads : 1;
    diagnostics->usableCpus = geneloom::usableCpuCount();
  }

  GaSolveResult result = solveResultOf(solved, scoring);
  // Each front member is decoded and scored on its own, so the pool's threads share them;
  // each entry keeps its place in the front.
  result.paretoFront.resize(outcome.front.size());
  // Safe to share between threads only while each call writes its own place i and the front keeps
  // the size set above; growing it here would move entries under other threads.
  const auto decodeMember = [&](std::size_t i) {
    const GaFrontMember& member = outcome.front[i];
    Schedule schedule = decoder->buildSchedule(member.genes);
    const double u = scoring->utilization(schedule);
    const double q = scoring->quality(schedule);
    // The order is utilization, then quality. Both are computed before the schedule is moved into
    // its entry.
    schedule.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{u, q});
    result.paretoFront[i] = ParetoEntry{u, q, std::move(schedule), member.crowdingDistance};
  };
  if (pool) {
    const auto failure = pool->forEachIndex(outcome.front.size(), threads - 1, decodeMember);
    // An error from a pooled decode comes back as a value and is thrown again on the calling
    // thread, so no partly filled front is returned.
    if (failure.error) std::rethrow_exception(failure.error);
  } else {
    for (std::size_t i = 0; i < outcome.front.size(); ++i) decodeMember(i);
  }
  // Comes after this thread's last use of the decoder, whichever branch ran.
  decoder->releaseThisThread();
  // The statistics can be moved out, as nothing reads them from the outcome again.
  result.utilizationStats = std::move(outcome.utilizationStats);
  result.qualityStats = std::move(outcome.qualityStats);
  result.generationsCompleted = outcome.generationsCompleted;
  result.budgetBound = outcome.budgetBound;
  return result;
}

}  // namespace vesperline::optimizer
