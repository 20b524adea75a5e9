#pragma once

#include <cstddef>
#include <memory>
#include <vector>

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

// One contiguous [begin, end) slice per task: with workers = threads clamped to
// [1, pending], chunk = ceil(pending / workers) and slices [0, chunk), [chunk, 2 chunk),
// ..., the last one shorter. Empty when nothing is pending; a single slice is run on
// the calling thread.
std::vector<std::pair<std::size_t, std::size_t>> slices(std::size_t pending, int threads);

// Evaluates the members that are not evaluated (all with forceEvaluation), in member
// order: on the calling thread when one slice results, otherwise one pool task per
// slice, waiting for all of them. Sets numberEvaluated to the pending count and done
// when any member has success; with nothing pending, numberEvaluated is 0 and done
// false. When tasks fail, the failure of the earliest failing task (in task order) is
// thrown nested in std::runtime_error("Parallel evaluation failed"), after every task
// has finished; numberEvaluated is then untouched and done false, and members whose
// evaluation completed stay evaluated. A failure on the calling thread propagates as it is.
void evaluate(Population& population, Evaluator& evaluator, WorkerPool& pool, int threads);

// evaluateFitness, evaluateConstraints, then marks the individual evaluated.
void evaluateOne(Evaluator& evaluator, Individual& individual);

}  // namespace ParallelEvaluation

}  // namespace geneloom
