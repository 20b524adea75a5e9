/*
 * Runs a Stepper against a scripted problem and compares the exact text log of its callbacks.
 * FakeProblem appends a line per callback, stamped with the generation it reads back through its
 * stepper pointer, so addProblem has to come before evolve. Problems that share one log show how
 * their stages interleave, and generation() and concat() build the expected sequence. Trigger
 * fields on the problem raise a stop, a solution or an exception from inside evaluate, while the
 * pause cases change the stepper's flags from a second thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "geneloom/GeneloomTesting.h"
#include "geneloom/Stepper.h"

namespace geneloom {
namespace {

// Writes "<name>:<operation>@<generation>" for every generation operation.
class FakeProblem final : public Problem {
 public:
  FakeProblem(std::string name, std::shared_ptr<std::vector<std::string>> log) : name_(std::move(name)), log_(std::move(log)) {}

  // Generation at which each trigger fires inside evaluate. Generations count up from 0, so the
  // default of -1 matches none of them.
  double failEvaluateAt = -1;
  double solveAt = -1;
  double stopDuringEvaluateAt = -1;

  void initialize() override { record("initialize"); }
  void evaluate() override {
    // Recorded before the triggers are looked at, so an evaluation that throws still leaves its
    // line in the log.
    record("evaluate");
    const double g = stepper->currentGeneration;
    if (g == stopDuringEvaluateAt) stepper->shouldStop = true;
    if (g == failEvaluateAt) throw std::runtime_error("evaluation broke");
    if (g == solveAt) solved = true;
  }
  void finish() override { record("finish"); }
  void preevaluate() override { record("preevaluate"); }
  void postevaluate() override { record("postevaluate"); }
  void replaceIndividuals() override { record("replace"); }
  void breed() override { record("breed"); }

 private:
  void record(const std::string& op) {
    // The cast keeps the stamp short: generation 3 gives "@3", where std::to_string on the double
    // would give "@3.000000".
    log_->push_back(name_ + ":" + op + "@" + std::to_string(static_cast<int>(stepper->currentGeneration)));
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// Expected lines of one generation of one problem, in stage order. With breed false the list ends
// at the replace line, as in the last generation of a solved run.
std::vector<std::string> generation(const std::string& name, int g, bool breed = true) {
  std::vector<std::string> out;
  const std::string at = "@" + std::to_string(g);
  for (const char* op : {"preevaluate", "evaluate", "postevaluate", "replace"}) out.push_back(name + ":" + op + at);
  if (breed) out.push_back(name + ":breed" + at);
  return out;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Members initialise in declaration order, so log must stand before problem, which takes a copy of
// the pointer. The stepper comes last and is therefore destroyed first, while the problem still
// exists.
struct Fixture {
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<FakeProblem> problem = std::make_shared<FakeProblem>("p", log);
  Stepper stepper;
  Fixture() { stepper.addProblem(problem); }
};

TEST(Stepper, RunsGenerationsZeroToTheCap) {
  Fixture f;
  // The cap is inclusive: 3 gives the four generations 0 to 3, and the last one breeds too.
  f.stepper.maxGenerations = 3;
  f.stepper.addProblem(f.problem);  // already there: nothing
  f.stepper.shouldStop = true;      // cleared when evolve starts
  f.stepper.evolve();
  EXPECT_EQ(*f.log, concat({{"p:initialize@0"}, generation("p", 0), generation("p", 1), generation("p", 2),
                            generation("p", 3), {"p:finish@3"}}));
  EXPECT_EQ(f.stepper.currentGeneration, 3.0);
  EXPECT_EQ(f.problem->stepper, &f.stepper);
}

TEST(Stepper, StagesRunOverAllProblemsInTurn) {
  Fixture f;
  auto second = std::make_shared<FakeProblem>("q", f.log);
  f.stepper.addProblem(second);
  // A cap of 0 still runs generation 0 in full. Each stage finishes for both problems, in the
  // order they were added, before the next stage begins.
  f.stepper.maxGenerations = 0;
  f.stepper.evolve();
  EXPECT_EQ(*f.log, (std::vector<std::string>{"p:initialize@0", "q:initialize@0", "p:preevaluate@0", "q:preevaluate@0",
                                              "p:evaluate@0", "q:evaluate@0", "p:postevaluate@0", "q:postevaluate@0",
                                              "p:replace@0", "q:replace@0", "p:breed@0", "q:breed@0", "p:finish@0",
                                              "q:finish@0"}));
}

TEST(Stepper, AStopTakesEffectAfterTheRunningGenerationsBreeding) {
  Fixture f;
  f.stepper.maxGenerations = 10;
  // The flag goes up in the middle of generation 1, yet postevaluate, replace and breed still
  // follow. Generation 2 never starts and the counter stays at 1.
  f.problem->stopDuringEvaluateAt = 1;
  f.stepper.evolve();
  EXPECT_EQ(*f.log, concat({{"p:initialize@0"}, generation("p", 0), generation("p", 1), {"p:finish@1"}}));
  EXPECT_EQ(f.stepper.currentGeneration, 1.0);
}

TEST(Stepper, ASolvedProblemEndsTheRunWithoutBreeding) {
  Fixture f;
  f.stepper.maxGenerations = 10;
  f.problem->solveAt = 1;
  f.stepper.evolve();
  EXPECT_EQ(*f.log, concat({{"p:initialize@0"}, generation("p", 0), generation("p", 1, false), {"p:finish@1"}}));
  EXPECT_TRUE(f.stepper.finished);
}

TEST(Stepper, FinishRunsWhenAGenerationFails) {
  Fixture f;
  f.stepper.maxGenerations = 10;
  f.problem->failEvaluateAt = 2;
  try {
    f.stepper.evolve();
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "evaluation broke");
  }
  EXPECT_EQ(f.log->back(), "p:finish@2");
  // The failed generation stops at evaluate: no later stage of generation 2 is logged between the
  // exception and finish.
  EXPECT_EQ(f.log->at(f.log->size() - 2), "p:evaluate@2");
}

TEST(Stepper, APauseHoldsUntilResumedOrStopped) {
  {
    Fixture f;
    f.stepper.maxGenerations = 5;
    f.stepper.paused = true;
    // The delay lets evolve start first. Because evolve clears shouldStop on entry, a stop raised
    // before that would be lost and the pause would never end. The join comes before the fixture,
    // captured by reference, leaves scope.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      f.stepper.shouldStop = true;
    });
    f.stepper.evolve();
    stopper.join();
    EXPECT_EQ(*f.log, (std::vector<std::string>{"p:initialize@0", "p:finish@0"}));
  }
  {
    Fixture f;
    // With a cap of 0 the resumed run ends by itself after one generation, so no stop is needed
    // here.
    f.stepper.maxGenerations = 0;
    f.stepper.paused = true;
    std::thread resumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      f.stepper.paused = false;
    });
    f.stepper.evolve();
    resumer.join();
    EXPECT_EQ(*f.log, concat({{"p:initialize@0"}, generation("p", 0), {"p:finish@0"}}));
  }
}

TEST(Stepper, ScreenOutputLogsEachGenerationNumber) {
  testing::LogCapture capture(LogLevel::INFO);
  Fixture f;
  f.stepper.maxGenerations = 1;
  f.stepper.screenOutput = true;
  f.stepper.evolve();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Stepper INFO Generation: 0.0", "Stepper INFO Generation: 1.0"}));
}

TEST(Stepper, ForgetsItselfInItsProblemsWhenDestroyed) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto problem = std::make_shared<FakeProblem>("p", log);
  {
    // The outer shared_ptr keeps the problem alive past this block, so its pointer can be checked
    // after the stepper is gone.
    Stepper stepper;
    stepper.addProblem(problem);
    EXPECT_EQ(problem->stepper, &stepper);
  }
  EXPECT_EQ(problem->stepper, nullptr);
}

}  // namespace
}  // namespace geneloom
