#pragma once

namespace geneloom {

class Individual;
class Population;

// What a problem's user supplies to compute objectives.
class Evaluator {
 public:
  virtual ~Evaluator() = default;

  // Once per generation before evaluation, on the stepper's thread.
  virtual void preevaluate(Population& population) { (void)population; }
  // Fills the individual's `fitness` (and may set `constraintError` and `success`).
  // Runs on worker threads, several at once on different individuals: it must be safe
  // for that, read only shared state that nothing changes during the run, and draw no
  // random numbers.
  virtual void evaluateFitness(Individual& individual) = 0;
  // Right after evaluateFitness, on the same thread.
  virtual void evaluateConstraints(Individual& individual) { (void)individual; }
  // Once per generation after evaluation, on the stepper's thread.
  virtual void postevaluate(Population& population) { (void)population; }

 protected:
  Evaluator() = default;
  Evaluator(const Evaluator&) = default;
  Evaluator& operator=(const Evaluator&) = default;
};

// Fills a population with its first individuals, once per run.
class Initializer {
 public:
  virtual ~Initializer() = default;
  virtual void initialize(Population& population) = 0;

 protected:
  Initializer() = default;
  Initializer(const Initializer&) = default;
  Initializer& operator=(const Initializer&) = default;
};

}  // namespace geneloom
