/*
 * Runs a genetic search over genomes of doubles with two objectives and returns its distinct best
 * trade-offs. runGaSearch checks the settings, lets makeGaProblem assemble the library objects,
 * evolves until the generation cap or the time budget, and then ranks the last children together
 * with the surviving elites. The evaluator is shared by the evolution and the final ranking and
 * also supplies the statistics. Worker threads come from a pool that the caller lends or that the
 * run owns itself.
 */
#include "optimizer/GaSearch.h"

#include <algorithm>
#include <stdexcept>

#include "base/Doubles.h"
#include "geneloom/Breeding.h"
#include "geneloom/Gene.h"
#include "geneloom/Genome.h"
#include "geneloom/Individual.h"
#include "geneloom/ParallelEvaluation.h"
#include "geneloom/Population.h"
#include "geneloom/Problem.h"
#include "geneloom/Stepper.h"
#include "optimizer/BudgetWatchdog.h"
#include "optimizer/GeneloomLog.h"
#include "support/log/Log.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

namespace {

using geneloom::Individual;
using geneloom::MultiObjectivePopulation;

// Compares results and not genes, so two different genomes with equal objectives count as
// duplicates in the final front.
bool sameObjectives(const Individual& a, const Individual& b) {
  if (a.fitness.size() != b.fitness.size()) return false;
  for (std::size_t k = 0; k < a.fitness.size(); ++k) {
    if (!sameDouble(a.fitness[k], b.fitness[k])) return false;
  }
  return true;
}

// Fitness holds the objectives with the opposite sign, so the negation restores them. at() throws
// if an individual has fewer than two values.
Objectives objectivesOf(const Individual& x) { return Objectives{-x.fitness.at(0), -x.fitness.at(1)}; }

std::vector<double> genesOf(const Individual& x) {
  const geneloom::LinearGenome& genome = x.linearGenome();
  std::vector<double> genes(static_cast<std::size_t>(genome.size()));
  for (int locus = 0; locus < genome.size(); ++locus) genes[static_cast<std::size_t>(locus)] = genome.decodeDouble(locus);
  return genes;
}

std::string outOfRange(const char* what, const std::string& range, const std::string& got) {
  return std::string("The ") + what + " must be between " + range + ", got " + got;
}

}  // namespace

// Reports the first problem only, in the order generations, population, mutation, crossover. Zero
// generations is accepted.
std::optional<GaSettingProblem> findGaSettingProblem(const GaSearchSettings& settings) {
  if (settings.generations < 0 || settings.generations > MAX_GENERATIONS) {
    return GaSettingProblem{GaSetting::GENERATIONS,
                            outOfRange("generation count", "0 and " + std::to_string(MAX_GENERATIONS),
                                       std::to_string(settings.generations))};
  }
  if (settings.populationSize < MIN_POPULATION_SIZE || settings.populationSize > MAX_POPULATION_SIZE) {
    return GaSettingProblem{GaSetting::POPULATION_SIZE,
                            outOfRange("population size",
                                       std::to_string(MIN_POPULATION_SIZE) + " and " + std::to_string(MAX_POPULATION_SIZE),
                                       std::to_string(settings.populationSize))};
  }
  // Written so that NaN fails too.
  if (!(settings.mutationProb >= 0.0 && settings.mutationProb <= 1.0)) {
    return GaSettingProblem{GaSetting::MUTATION_PROBABILITY,
                            outOfRange("mutation probability", "0 and 1", text::formatDouble(settings.mutationProb))};
  }
  if (!(settings.crossoverProb >= 0.0 && settings.crossoverProb <= 1.0)) {
    return GaSettingProblem{GaSetting::CROSSOVER_PROBABILITY,
                            outOfRange("crossover probability", "0 and 1", text::formatDouble(settings.crossoverProb))};
  }
  return std::nullopt;
}

int gaSearchThreads(const GaSearchSettings& settings) {
  // Zero or a negative count asks for the library's default number of threads.
  return settings.threads > 0 ? settings.threads : geneloom::MTSimpleProblem::defaultThreads();
}

// Assembles the problem without running it. The evaluator is returned beside it because
// runGaSearch later reads the generation count and statistics from it.
GaProblem makeGaProblem(std::int32_t lociCount, const GaSearchSettings& settings, const SolveStreams& streams,
                        std::vector<SeedLoci> seeds, std::shared_ptr<const GenomeObjectives> objectives) {
  // One gene description for every locus, drawing from the GENE stream.
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, settings.mutationSigma, streams.of(SolveStream::GENE));
  // A negative count is raised to 0 first, since converting it to an unsigned size would ask for
  // an enormous list. Every entry points to the same gene object.
  auto geneList = std::make_shared<geneloom::LinearGenome::GeneList>(static_cast<std::size_t>(std::max(lociCount, 0)), gene);
  // The 2 is the number of objectives, which objectivesOf depends on.
  auto prototype = std::make_shared<Individual>(2);
  prototype->genome = std::make_shared<geneloom::LinearGenome>(std::move(geneList));
  prototype->probRecombination = settings.crossoverProb;
  prototype->probMutation = settings.mutationProb;

  auto population = MultiObjectivePopulation::create(prototype);
  population->maxPopulationSize = settings.populationSize;
  population->elitist = true;
  // Elites may number as many as the whole population, so the limit on them is no tighter than the
  // population's own.
  population->maxNumberOfElites = settings.populationSize;

  std::shared_ptr<geneloom::SimpleProblem> problem;
  if (settings.multiThreaded) {
    auto threaded = std::make_shared<geneloom::MTSimpleProblem>(gaSearchThreads(settings));
    // The pool is only lent as a plain pointer, so its owner must keep it alive for as long as the
    // problem uses it.
    threaded->lendPool(settings.pool);
    problem = std::move(threaded);
  } else {
    problem = std::make_shared<geneloom::SimpleProblem>();
  }
  auto selection = streams.of(SolveStream::SELECTION);
  auto crossover = streams.of(SolveStream::CROSSOVER);
  auto mutator = streams.of(SolveStream::MUTATOR);
  // Selection, crossover and mutation each draw from the stream named for them, as the gene does
  // from its own.
  problem->addBreeder(std::make_shared<geneloom::SimpleGenerationalBreeder>(
      std::make_shared<geneloom::MultiObjectiveTournament>(selection),
      std::make_shared<geneloom::UniformCrossover>(crossover), std::make_shared<geneloom::GaussianMutator>(mutator)));

  std::vector<SeedLoci> planted;
  for (auto& s : seeds) {
    // Empty seeds are dropped and the rest keep their order.
    if (!s.empty()) planted.push_back(std::move(s));
  }
  problem->addInitializer(std::make_shared<SeededInitializer>(std::move(planted)));
  auto evaluator = std::make_shared<ScheduleEvaluator>(std::move(objectives));
  // One more than the cap, matching the full count of generations + 1 that the budget test in
  // runGaSearch uses; a cap of 100 reserves 101.
  evaluator->reserveGenerations(static_cast<std::size_t>(std::max(settings.generations, 0)) + 1);
  problem->addEvaluator(evaluator);
  problem->addPopulation(population);
  return GaProblem{std::move(problem), std::move(evaluator)};
}

GaSearchOutcome runGaSearch(std::int32_t lociCount, const GaSearchSettings& settings, const SolveStreams& streams,
                            std::vector<SeedLoci> seeds, std::shared_ptr<const GenomeObjectives> objectives,
                            const std::string& loggerName) {
  // Thrown before any pool or problem exists, so a rejected setting leaves nothing to undo.
  if (auto problem = findGaSettingProblem(settings)) throw std::invalid_argument(problem->message);
  connectGeneloomLog();

  // The pool outlives the generations: the last children are evaluated on it too.
  std::unique_ptr<geneloom::WorkerPool> ownPool;
  // A copy, so that the run's own pool can be filled in without changing the caller's settings.
  GaSearchSettings lent = settings;
  if (settings.multiThreaded && !lent.pool) {
    // ownPool is declared before the problem and is therefore destroyed after it, so the lent
    // pointer stays valid for the problem's whole life.
    ownPool = geneloom::ParallelEvaluation::newDaemonPool(gaSearchThreads(settings));
    lent.pool = ownPool.get();
  }
  const auto [problem, evaluator] = makeGaProblem(lociCount, lent, streams, std::move(seeds), std::move(objectives));

  geneloom::Stepper stepper;
  stepper.addProblem(problem);
  stepper.maxGenerations = static_cast<double>(settings.generations);
  stepper.screenOutput = false;

  {
    std::optional<BudgetWatchdog> watchdog;
    if (settings.timeBudgetSec) {
      // The watchdog works on the stepper's own stop flag, so it must end before the stepper does;
      // the inner block guarantees that. Without a time budget no watchdog is created and the
      // generation cap governs.
      watchdog.emplace(stepper.shouldStop,
                       BudgetWatchdog::deadlineAfter(BudgetWatchdog::steadyNanos(), *settings.timeBudgetSec));
    }
    // The watchdog is interrupted when this block ends, whether evolve returns or throws.
    stepper.evolve();
  }

  GaSearchOutcome outcome;
  // Read before the last children go through the same evaluator, so that pass has no part in the
  // count. With a cap of 100, a stop at 60 is budget-bound, while a count of 101 is not, even if
  // the stop flag was set.
  outcome.generationsCompleted = evaluator->generation();
  // The budget ended the search only when it cut steps off; a deadline passing during
  // the last capped step does not.
  outcome.budgetBound = settings.timeBudgetSec.has_value() && stepper.shouldStop.load() &&
                        static_cast<std::int64_t>(outcome.generationsCompleted) <
                            static_cast<std::int64_t>(settings.generations) + 1;
  if (settings.timeBudgetSec) {
    log::info(loggerName, "Budget " + std::to_string(*settings.timeBudgetSec) + "s: completed " +
                              std::to_string(outcome.generationsCompleted) + " of " +
                              std::to_string(settings.generations) + " generations (" +
                              (outcome.budgetBound ? "budget-bound" : "reached generation cap") + ")");
  }

  // Final ranking: the last children (evaluated here) together with the elites the last
  // generation kept; ranking them alone would export untested mutants.
  auto last = std::dynamic_pointer_cast<MultiObjectivePopulation>(problem->population(0));
  // The steps below need elites and Pareto ranks, which a population of another type would not
  // offer.
  if (!last) throw std::logic_error("the genetic search left no multi-objective population");
  if (lent.pool) {
    geneloom::ParallelEvaluation::evaluate(*last, *evaluator, *lent.pool, gaSearchThreads(settings));
  } else {
    last->standaloneEvaluate(*evaluator);
  }
  // Recorded before the elites join the members and the ranking is redone.
  for (const auto& elite : last->elites()) outcome.lastElites.push_back(objectivesOf(*elite));
  for (const auto& elite : last->elites()) last->addIndividual(elite);
  // Must follow both the evaluation and the adding of elites, because the ranks read below have to
  // cover the merged set.
  last->sortParetoRank();

  std::vector<std::shared_ptr<Individual>> firstFront;
  for (const auto& x : last->members()) {
    if (x->paretoRank == 0) firstFront.push_back(x);
  }
  // Sorting comes before duplicates are removed, so the copy that survives is the first in
  // crowding order. The stable sort keeps member order among equals, which makes the outcome
  // repeatable.
  std::stable_sort(firstFront.begin(), firstFront.end(), geneloom::CrowdingComparator{});
  std::vector<std::shared_ptr<Individual>> kept;
  for (const auto& x : firstFront) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return sameObjectives(*k, *x); });
    if (!seen) kept.push_back(x);
  }
  // Counts duplicates too, so it can exceed the size of the returned front: five rank-zero
  // members, two of them with equal objectives, give 5 here and 4 front members.
  outcome.rankZeroCount = static_cast<std::int32_t>(firstFront.size());
  log::info(loggerName, "Evolution complete. Pareto front size: " + std::to_string(firstFront.size()) + " (" +
                            std::to_string(kept.size()) + " distinct, " +
                            std::to_string(firstFront.size() - kept.size()) + " duplicates dropped)");

  // The front keeps the crowding order, and genes are decoded only for members that are returned.
  for (const auto& x : kept) outcome.front.push_back(GaFrontMember{genesOf(*x), objectivesOf(*x), x->crowdingDistance});
  outcome.utilizationStats = evaluator->utilizationStats();
  outcome.qualityStats = evaluator->qualityStats();
  return outcome;
}

}  // namespace vesperline::optimizer
