#pragma once

#include <memory>
#include <vector>

#include "geneloom/Breeding.h"
#include "geneloom/Evaluation.h"
#include "geneloom/Population.h"
#include "geneloom/WorkerPool.h"

namespace geneloom {

class Stepper;

// What one optimisation needs: population 0 (the current generation) and 1 (the buffer
// the next generation is bred into), the initialiser, the evaluator and the breeder
// (index 0 of each list is the one used). A Stepper runs its generation operations.
class Problem {
 public:
  virtual ~Problem();
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  // Each appends the item unless that very item is already in its list.
  void addPopulation(std::shared_ptr<Population> population);  // and adopts it
  void addInitializer(std::shared_ptr<Initializer> initializer);
  void addBreeder(std::shared_ptr<Breeder> breeder);
  void addEvaluator(std::shared_ptr<Evaluator> evaluator);

  // The item at an index, which must exist (std::out_of_range otherwise).
  const std::shared_ptr<Population>& population(int index) const;
  const std::shared_ptr<Initializer>& initializer(int index) const;
  const std::shared_ptr<Breeder>& breeder(int index) const;
  const std::shared_ptr<Evaluator>& evaluator(int index) const;
  int populationCount() const { return static_cast<int>(pops_.size()); }

  // The generation operations, called by the stepper in this order per generation:
  // preevaluate, evaluate, postevaluate, replaceIndividuals, breed; initialize once per
  // run before the first and finish once after the last (also after a failure).
  virtual void initialize() = 0;
  virtual void evaluate() = 0;
  virtual void finish() {}
  virtual void preevaluate() = 0;
  virtual void postevaluate() = 0;
  virtual void replaceIndividuals() = 0;
  virtual void breed() = 0;

  Stepper* stepper = nullptr;  // the stepper it is registered with (not owned)
  bool solved = false;         // an evaluation left population 0 done; never cleared

 protected:
  Problem() = default;

  std::vector<std::shared_ptr<Population>> pops_;
  std::vector<std::shared_ptr<Initializer>> initializers_;
  std::vector<std::shared_ptr<Breeder>> breeders_;
  std::vector<std::shared_ptr<Evaluator>> evaluatorsList_;
};

// The generation operations on the calling thread.
class SimpleProblem : public Problem {
 public:
  SimpleProblem() = default;

  // Without a population or an initialiser: nothing. Otherwise population 0's elites
  // are emptied, the initialiser fills it, and a clone of it replaces population 1, so
  // the problem can be run again.
  void initialize() override;
  // Population 0 evaluated on this thread, after the breeder has made the next
  // breeding's draws (SimpleGenerationalBreeder::drawAhead); solved when it is then done.
  void evaluate() override;
  void preevaluate() override;
  void postevaluate() override;
  // Elite replacement on population 0 when it is elitist.
  void replaceIndividuals() override;
  // The breeder fills population 1 from population 0, reusing the individuals elite
  // replacement dropped; then the two change places and the new population 0 (the
  // children) takes over the elites chosen this generation.
  void breed() override;

 protected:
  // Breeder 0 when it is a SimpleGenerationalBreeder, else null.
  SimpleGenerationalBreeder* generationalBreeder() const;
  // The breeder's draws for the next breeding, when it is a SimpleGenerationalBreeder.
  void drawBreedingAhead();
};

// SimpleProblem with evaluation on `threads` threads: the calling thread and the workers
// of a pool made by initialize and shut down (joined) by finish, so each run has its own
// pool; or of a pool the caller lends, which the problem leaves as it is.
class MTSimpleProblem : public SimpleProblem {
 public:
  // Defaults to the CPUs the process may use (usableCpuCount).
  explicit MTSimpleProblem(int threads = defaultThreads());
  ~MTSimpleProblem() override;

  static int defaultThreads();

  int threads;

  void initialize() override;
  // On the pool (ParallelEvaluation), the breeder drawing for the next breeding on this
  // thread meanwhile; without a pool, as SimpleProblem.
  void evaluate() override;
  // As SimpleProblem, the children's genes made on the pool as well.
  void breed() override;
  void finish() override;

  // Evaluates on `pool` (kept by the caller, who keeps it running past the run) instead
  // of a pool of its own; null goes back to a pool of its own per run.
  void lendPool(WorkerPool* pool) { lentPool_ = pool; }

  // The current pool, or null outside a run (the lent pool, when there is one).
  const WorkerPool* pool() const { return currentPool(); }

 private:
  WorkerPool* currentPool() const { return lentPool_ ? lentPool_ : pool_.get(); }

  std::unique_ptr<WorkerPool> pool_;
  WorkerPool* lentPool_ = nullptr;
  // The threads of the run's evaluation rounds.
  RoundSizer sizer_;
};

}  // namespace geneloom
