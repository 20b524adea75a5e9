#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "geneloom/Problem.h"

namespace geneloom {

// Runs the generation cycle over one or more problems until the generation cap, a stop
// request from another thread, or a problem that reports itself solved. Everything but
// the pool's evaluations runs on the thread that calls evolve.
class Stepper {
 public:
  Stepper() = default;
  ~Stepper();
  Stepper(const Stepper&) = delete;
  Stepper& operator=(const Stepper&) = delete;

  // Appends the problem unless that very problem is already there, and registers this
  // stepper with it.
  void addProblem(std::shared_ptr<Problem> problem);
  const std::vector<std::shared_ptr<Problem>>& problems() const { return problems_; }

  // initialize on each problem, in order.
  void initialize();

  // Clears shouldStop, initialises every problem, then runs generations numbered from
  // currentGeneration up to maxGenerations (a new stepper with maxGenerations G runs
  // G + 1), checking before each one for a stop request and holding while paused (50 ms
  // polls). Stops early after a generation that solved a problem. finish runs on every
  // problem in every case, also when a generation fails; that failure then propagates.
  void evolve();

  // One generation: each stage over all problems before the next stage: preevaluate,
  // evaluate, postevaluate (a solved problem sets `finished`), replaceIndividuals, and,
  // unless finished, breed.
  void step();

  double maxGenerations = 1.0;     // number of the last generation to run
  double currentGeneration = 0.0;  // the generation running or last run
  bool screenOutput = false;       // log "Generation: <n>" (tag "Stepper") per generation
  bool finished = false;           // set during a step when a problem is solved

  // Written by other threads, read by the stepper between generations.
  std::atomic<bool> paused{false};
  std::atomic<bool> shouldStop{false};

 private:
  std::vector<std::shared_ptr<Problem>> problems_;
};

}  // namespace geneloom
