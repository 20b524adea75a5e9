#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geneloom/ChartPoint.h"
#include "optimizer/ScheduleEvaluator.h"
#include "optimizer/SeededInitializer.h"
#include "optimizer/SolveStreams.h"

namespace geneloom {
class SimpleProblem;
class WorkerPool;
}  // namespace geneloom

namespace vesperline::optimizer {

// The search's defaults, for every caller that offers them.
inline constexpr std::int32_t GA_DEFAULT_GENERATIONS = 500;
inline constexpr std::int32_t GA_DEFAULT_POPULATION_SIZE = 150;
inline constexpr double GA_DEFAULT_MUTATION_PROB = 0.05;
inline constexpr double GA_DEFAULT_CROSSOVER_PROB = 0.8;
inline constexpr double GA_DEFAULT_MUTATION_SIGMA = 0.05;

// How one genetic search runs.
struct GaSearchSettings {
  std::int32_t generations = GA_DEFAULT_GENERATIONS;  // generation cap: steps 0..generations run
  std::int32_t populationSize = GA_DEFAULT_POPULATION_SIZE;
  double mutationProb = GA_DEFAULT_MUTATION_PROB;  // per gene
  double crossoverProb = GA_DEFAULT_CROSSOVER_PROB;
  double mutationSigma = GA_DEFAULT_MUTATION_SIGMA;  // standard deviation of a Gaussian gene step
  bool multiThreaded = true;        // evaluate each generation on a worker pool
  int threads = 0;                  // workers of that pool; 0 or less: one per usable CPU
  std::optional<std::int64_t> timeBudgetSec;  // wall-clock budget; none: only the cap
  // When multi-threaded, the pool to evaluate on, kept by the caller (who may go on using
  // it after the search); none: the search makes its own.
  geneloom::WorkerPool* pool = nullptr;
};

// The ranges a search takes: a population of 1..10,000 individuals (one breeds with
// itself; past 10,000 the genomes alone could take all memory), any count of generations
// from 0 (a time budget or the caller bounds how long they run), probabilities within
// 0..1. Outside them a search would run on nothing or without bound instead of failing.
inline constexpr std::int32_t MIN_POPULATION_SIZE = 1;
inline constexpr std::int32_t MAX_POPULATION_SIZE = 10'000;
inline constexpr std::int32_t MAX_GENERATIONS = INT32_MAX;

enum class GaSetting { GENERATIONS, POPULATION_SIZE, MUTATION_PROBABILITY, CROSSOVER_PROBABILITY };

struct GaSettingProblem {
  GaSetting setting;
  std::string message;  // "The population size must be between 1 and 10000, got 0"
};

// The first of generations, population size, mutation and crossover probability that is
// out of its range, or none.
std::optional<GaSettingProblem> findGaSettingProblem(const GaSearchSettings& settings);

// One distinct member of the final first front.
struct GaFrontMember {
  std::vector<double> genes;
  Objectives objectives;            // as the search evaluated them
  double crowdingDistance = 0.0;
};

struct GaSearchOutcome {
  std::vector<GaFrontMember> front;  // largest crowding distance first, duplicates dropped
  std::int32_t rankZeroCount = 0;    // first-front members before duplicates were dropped
  std::vector<geneloom::ChartPoint> utilizationStats;
  std::vector<geneloom::ChartPoint> qualityStats;
  // Generation steps that ran: the stepper runs generations 0 to the cap, so an uncut
  // search of G generations reports G + 1.
  std::int32_t generationsCompleted = 0;
  bool budgetBound = false;               // the budget, not the cap, ended the search
  // The objectives of the elites the last generation kept (a check that the final front
  // is never worse than the best the search had found).
  std::vector<Objectives> lastElites;
};

// The search's generation cycle as runGaSearch runs it: the problem (population,
// seeded initialiser, evaluator, breeder; evaluating on settings.pool when
// multi-threaded) and its evaluator, ready for a stepper.
struct GaProblem {
  std::shared_ptr<geneloom::SimpleProblem> problem;
  std::shared_ptr<ScheduleEvaluator> evaluator;
};
GaProblem makeGaProblem(std::int32_t lociCount, const GaSearchSettings& settings, const SolveStreams& streams,
                        std::vector<SeedLoci> seeds, std::shared_ptr<const GenomeObjectives> objectives);

// The evaluation threads of a multi-threaded search: settings.threads, or one per CPU
// the process may use (geneloom::usableCpuCount) when that is 0 or less.
int gaSearchThreads(const GaSearchSettings& settings);

// The genetic search over genomes of `lociCount` genes in [0, 1]: random first genomes
// with the seeds planted, tournament selection, uniform crossover, Gaussian mutation and
// elite replacement, each generation evaluated by `objectives` (on a worker pool when
// multi-threaded), stopped by the generation cap or the time budget. The final front is
// the first Pareto front of the last children together with the elites kept before them,
// so it never falls behind what the search had already found. With seeded streams the
// outcome does not depend on the number of threads. Logs its budget and front lines on
// `loggerName`. Settings out of range (findGaSettingProblem) throw std::invalid_argument
// before any work.
GaSearchOutcome runGaSearch(std::int32_t lociCount, const GaSearchSettings& settings, const SolveStreams& streams,
                            std::vector<SeedLoci> seeds, std::shared_ptr<const GenomeObjectives> objectives,
                            const std::string& loggerName);

}  // namespace vesperline::optimizer
