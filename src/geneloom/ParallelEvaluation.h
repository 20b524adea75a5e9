#pragma once

#include <cstddef>
#include <memory>

#include "geneloom/FunctionRef.h"
#include "geneloom/WorkerPool.h"

namespace geneloom {

class Evaluator;
class Individual;
class Population;

// Evaluation of a population's pending individuals on a worker pool. Stateless.
namespace ParallelEvaluation {

// The prefix of worker names: workers are "geneloom-eval-1", "geneloom-eval-2", ...
inline constexpr const char* WORKER_NAME_PREFIX = "geneloom-eval-";

// A pool of max(1, threads) workers named as above.
std::unique_ptr<WorkerPool> newDaemonPool(int threads);

// Evaluates the members that are not evaluated (all with forceEvaluation) on `threads`
// threads: the calling thread and up to threads - 1 of the pool's workers, each taking
// the next member as it finishes one, so that members of unequal cost keep every thread
// busy. `alongside` runs first on the calling thread, before it evaluates too (also when
// nothing is pending). Evaluation is pure, so the results do not depend on which thread
// evaluated what. Sets numberEvaluated to the pending count and done when any member has
// success; with nothing pending, numberEvaluated is 0 and done false. When members fail,
// the failure of the earliest failing member (in member order) is thrown nested in
// std::runtime_error("Parallel evaluation failed"), after every member has been tried;
// numberEvaluated is then untouched and done false, and members whose evaluation
// completed stay evaluated. With a single thread, or a single pending member, all runs
// on the calling thread and a failure propagates as it is.
// `prepare`, when given, is called for each member index, on the thread that then
// evaluates that member (if pending), before it does; whether a member is pending is
// read before anything is prepared, so prepare must not change it.
void evaluate(Population& population, Evaluator& evaluator, WorkerPool& pool, int threads,
              FunctionRef<void()> alongside = nullptr, FunctionRef<void(std::size_t)> prepare = nullptr);

// evaluateFitness, evaluateConstraints, then marks the individual evaluated.
void evaluateOne(Evaluator& evaluator, Individual& individual);

}  // namespace ParallelEvaluation

}  // namespace geneloom
