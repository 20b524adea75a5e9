#include "geneloom/ParallelEvaluation.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "geneloom/Evaluation.h"
#include "geneloom/Population.h"

namespace geneloom {

std::unique_ptr<WorkerPool> ParallelEvaluation::newDaemonPool(int threads) {
  return std::make_unique<WorkerPool>(std::max(1, threads), WORKER_NAME_PREFIX);
}

std::vector<std::pair<std::size_t, std::size_t>> ParallelEvaluation::slices(std::size_t pending, int threads) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (pending == 0) return out;
  const std::size_t workers = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, pending);
  const std::size_t chunk = (pending + workers - 1) / workers;
  for (std::size_t begin = 0; begin < pending; begin += chunk) out.emplace_back(begin, std::min(begin + chunk, pending));
  return out;
}

void ParallelEvaluation::evaluateOne(Evaluator& evaluator, Individual& individual) {
  evaluator.evaluateFitness(individual);
  evaluator.evaluateConstraints(individual);
  individual.evaluated = true;
}

void ParallelEvaluation::evaluate(Population& population, Evaluator& evaluator, WorkerPool& pool,
                                  int threads) {
  population.done = false;
  std::vector<Individual*> pending;
  pending.reserve(population.members().size());
  for (const auto& x : population.members()) {
    if (!x->evaluated || population.forceEvaluation) pending.push_back(x.get());
  }
  if (pending.empty()) {
    population.numberEvaluated = 0;
    return;
  }

  const auto parts = slices(pending.size(), threads);
  if (parts.size() == 1) {
    for (Individual* x : pending) evaluateOne(evaluator, *x);
  } else {
    std::vector<std::function<void()>> tasks;
    tasks.reserve(parts.size());
    for (const auto& [begin, end] : parts) {
      tasks.emplace_back([&evaluator, &pending, begin = begin, end = end] {
        for (std::size_t i = begin; i < end; ++i) evaluateOne(evaluator, *pending[i]);
      });
    }
    const auto outcomes = pool.runAll(std::move(tasks));
    const auto failed = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& e) { return e != nullptr; });
    if (failed != outcomes.end()) {
      try {
        std::rethrow_exception(*failed);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Parallel evaluation failed"));
      }
    }
  }

  population.numberEvaluated = static_cast<std::int32_t>(pending.size());
  population.done = std::any_of(population.members().begin(), population.members().end(),
                                [](const auto& x) { return x->success; });
}

}  // namespace geneloom
