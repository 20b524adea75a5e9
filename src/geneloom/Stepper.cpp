/*
 * Drives all problems through their generations on the calling thread, while other threads pause
 * or stop the run through two atomics that are read between generations. A run prepares every
 * problem, repeats the step until the cap, a stop or a solution, and then finishes every problem
 * even after an exception. Problems hold a plain pointer back to the stepper, set on adding and
 * cleared on destruction.
 */
#include "geneloom/Stepper.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/DoubleText.h"
#include "base/Doubles.h"
#include "geneloom/Log.h"

namespace geneloom {

Stepper::~Stepper() {
  for (const auto& p : problems_) {
    if (p->stepper == this) p->stepper = nullptr;
  }
}

void Stepper::addProblem(std::shared_ptr<Problem> problem) {
  if (!problem) throw std::invalid_argument("cannot add a missing problem");
  if (std::find(problems_.begin(), problems_.end(), problem) != problems_.end()) return;
  problem->stepper = this;
  problems_.push_back(std::move(problem));
}

void Stepper::initialize() {
  for (const auto& p : problems_) p->initialize();
}

void Stepper::evolve() {
  // A stop requested before this point is lost; one that arrives during initialize still prevents
  // the first generation.
  shouldStop.store(false, std::memory_order_seq_cst);
  std::exception_ptr failure;
  try {
    initialize();
    for (double g = currentGeneration; g <= maxGenerations; g += 1) {
      if (shouldStop.load()) break;
      while (paused.load()) {
        // Leaves only the pause loop; the check after it ends the run.
        if (shouldStop.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (shouldStop.load()) break;
      currentGeneration = g;
      if (screenOutput) logLine(LogLevel::INFO, "Stepper", "Generation: " + vesperline::shortestDoubleText(currentGeneration));
      step();
      if (finished) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Every problem is finished (its pool joined) whatever happened; the first failure wins.
  for (const auto& p : problems_) {
    try {
      p->finish();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void Stepper::step() {
  finished = false;
  for (const auto& p : problems_) p->preevaluate();
  for (const auto& p : problems_) p->evaluate();
  for (const auto& p : problems_) {
    p->postevaluate();
    if (p->solved) finished = true;
  }
  for (const auto& p : problems_) p->replaceIndividuals();
  // Skipping breed keeps the evaluated generation, elites already replaced, as population 0.
  if (finished) return;
  for (const auto& p : problems_) p->breed();
}

}  // namespace geneloom
