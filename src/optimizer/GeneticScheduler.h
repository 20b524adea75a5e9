#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geneloom/dicewell/RandomNumberGenerator.h"
#include "optimizer/GaSearch.h"
#include "optimizer/GaSolveResult.h"
#include "optimizer/plan/PlanSeed.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// The parameters of one genetic solve, with their defaults.
struct GaSolveParams {
  std::int32_t generations = GA_DEFAULT_GENERATIONS;  // generation cap
  std::int32_t populationSize = GA_DEFAULT_POPULATION_SIZE;
  double mutationProb = GA_DEFAULT_MUTATION_PROB;  // per gene
  double crossoverProb = GA_DEFAULT_CROSSOVER_PROB;
  double mutationSigma = GA_DEFAULT_MUTATION_SIGMA;  // standard deviation of the Gaussian gene step
  bool multiThreaded = true;           // evaluate each generation on a worker pool
  std::optional<std::int64_t> timeBudgetSec;  // wall-clock budget; none: no budget
  // Present: a dwell gene per bin besides the selection gene, decoded with this scale.
  std::optional<double> dwellScale;
  std::vector<PlanSeedSource> seeds{PlanSeedSource::GREEDY};  // plans recorded into the first genomes
  // The master generator of the solve's streams; null: unseeded streams. Only read
  // during solve.
  dicewell::RandomNumberGenerator* rng = nullptr;
  // Filters left out when scoring; none: the session's unavailable filters.
  std::optional<std::set<std::string>> scoringMask;
  // The night whose walls count for the walls-only take-over; none: every night.
  std::optional<std::int32_t> wallsNightIdx;
};

// What a test may inspect of a solve beyond its result.
struct SolveDiagnostics {
  // Loci of the search's genomes.
  std::int32_t loci = 0;
  // The objectives of the elites the search's last generation kept.
  std::vector<Objectives> lastElites;
  // The threads the search ran on (0 when no search ran) and the CPUs the process may use.
  std::int32_t threads = 0;
  std::int32_t usableCpus = 0;
};

// The two-objective genetic search that plans a session's nights: each time bin is a
// gene (two with dwell genes); a genome becomes a schedule by the night simulation and is
// scored on utilization of the dark time and on imaging quality. Starts from random
// genomes plus genomes recorded from rule-based plans, ends at the generation cap or the
// wall-clock budget, and returns the distinct first Pareto front, each entry decoded
// again. Logs on the logger "GeneticScheduler".
class GeneticScheduler {
 public:
  static constexpr const char* LOGGER = "GeneticScheduler";

  // `evaluationThreads`: workers of the evaluation pool; 0 or less: one per usable CPU.
  explicit GeneticScheduler(std::shared_ptr<const ImagingSession> session, int evaluationThreads = 0);

  // Fails with NothingSchedulableException when nothing can be planned (every filter with
  // work left switched off, no planning bins); an evaluation failure propagates.
  GaSolveResult solve(const GaSolveParams& params = {}, SolveDiagnostics* diagnostics = nullptr) const;

  const std::shared_ptr<const ImagingSession>& session() const { return session_; }

 private:
  std::shared_ptr<const ImagingSession> session_;
  int evaluationThreads_;
};

}  // namespace vesperline::optimizer
