/*
 * Spreads the evaluation of a population's pending members over the calling thread and pool
 * workers. evaluate counts the pending members, hands the pool the whole index range and evaluates
 * those whose flag is unset or that are forced. The final totals are written only once the pool
 * call has returned without a failure.
 */
#include "geneloom/ParallelEvaluation.h"

#include <algorithm>
#include <stdexcept>

#include "geneloom/Evaluation.h"
#include "geneloom/Population.h"

namespace geneloom {

std::unique_ptr<WorkerPool> ParallelEvaluation::newDaemonPool(int threads) {
  return std::make_unique<WorkerPool>(std::max(1, threads), WORKER_NAME_PREFIX);
}

void ParallelEvaluation::evaluateOne(Evaluator& evaluator, Individual& individual) {
  evaluator.evaluateFitness(individual);
  evaluator.evaluateConstraints(individual);
  individual.evaluated = true;
}

void ParallelEvaluation::evaluate(Population& population, Evaluator& evaluator, WorkerPool& pool, int threads,
                                  FunctionRef<void()> alongside, FunctionRef<void(std::size_t)> prepare) {
  population.done = false;
  const Population::Members& members = population.members();
  const bool force = population.forceEvaluation;
  const auto pending = static_cast<std::size_t>(
      std::count_if(members.begin(), members.end(), [&](const auto& x) { return !x->evaluated || force; }));
  // Whether a member is pending is read before anything is evaluated: an index's flag is
  // only ever written by the thread that took that index.
  const auto helpers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(threads, 1) - 1), pending > 0 ? pending - 1 : 0));
  // With 8 threads and 3 pending members, helpers is min(7, 2) = 2, since the calling thread takes
  // part too. Nothing pending gives an empty index range, but alongside is still passed on.
  const auto failure = pool.forEachIndex(
      pending == 0 ? 0 : members.size(), helpers,
      [&](std::size_t i) {
        if (prepare) prepare(i);
        Individual& x = *members[i];
        if (!x.evaluated || force) evaluateOne(evaluator, x);
      },
      alongside);
  if (failure.error) {
    // std::throw_with_nested captures the exception being handled, so the stored one is rethrown
    // first.
    try {
      std::rethrow_exception(failure.error);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("Parallel evaluation failed"));
    }
  }
  population.numberEvaluated = static_cast<std::int32_t>(pending);
  population.done = pending > 0 && std::any_of(members.begin(), members.end(), [](const auto& x) { return x->success; });
}

}  // namespace geneloom
