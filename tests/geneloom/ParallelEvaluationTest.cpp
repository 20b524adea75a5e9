#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>


#include "geneloom/Evaluation.h"
#include "geneloom/Log.h"
#include "geneloom/ParallelEvaluation.h"
#include "geneloom/Population.h"

namespace geneloom {
namespace {

using Slices = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(ParallelEvaluation, SlicesAreContiguousChunks) {
  struct Case {
    std::size_t pending;
    int threads;
    Slices slices;
  };
  const Case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {10, 16, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
      {7, 3, {{0, 3}, {3, 6}, {6, 7}}},
      {10, 6, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},  // fewer tasks than workers
      {1, 4, {{0, 1}}},                                     // the calling thread
      {10, 1, {{0, 10}}},
      {10, 0, {{0, 10}}},
      {10, -2, {{0, 10}}},
      {0, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParallelEvaluation::slices(c.pending, c.threads), c.slices) << c.pending << "/" << c.threads;
}

TEST(ParallelEvaluation, PoolsHaveAtLeastOneWorker) {
  EXPECT_EQ(ParallelEvaluation::newDaemonPool(0)->maxWorkers(), 1);
  EXPECT_EQ(ParallelEvaluation::newDaemonPool(-2)->maxWorkers(), 1);
  EXPECT_EQ(ParallelEvaluation::newDaemonPool(5)->maxWorkers(), 5);
}

// Records which thread evaluated each individual (by the value it writes) and fails
// on the individuals it is told to.
class RecordingEvaluator final : public Evaluator {
 public:
  std::map<double, std::string> failures;  // fitness key -> message
  std::map<double, int> delaysMs;

  void evaluateFitness(Individual& x) override {
    const double key = x.fitness[1];
    if (auto d = delaysMs.find(key); d != delaysMs.end()) std::this_thread::sleep_for(std::chrono::milliseconds(d->second));
    if (auto f = failures.find(key); f != failures.end()) throw std::runtime_error(f->second);
    x.fitness[0] = key * 2;
    std::lock_guard<std::mutex> lock(mutex_);
    threadOf_[key] = std::string(currentThreadName());
  }
  void evaluateConstraints(Individual& x) override { x.constraintError = -1.0; }

  std::map<double, std::string> threadOf() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadOf_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<double, std::string> threadOf_;
};

std::shared_ptr<MultiObjectivePopulation> pendingPopulation(int n) {
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  for (int i = 0; i < n; ++i) {
    auto x = std::make_shared<Individual>(2);
    x->fitness = {0.0, static_cast<double>(i)};
    pop->addIndividual(x);
  }
  return pop;
}

TEST(ParallelEvaluation, EachSliceRunsOnOneNamedWorker) {
  auto pop = pendingPopulation(10);
  RecordingEvaluator evaluator;
  auto pool = ParallelEvaluation::newDaemonPool(4);
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4);
  EXPECT_EQ(pop->numberEvaluated, 10);
  EXPECT_FALSE(pop->done);
  EXPECT_EQ(pool->workerCount(), 4);
  const auto threads = evaluator.threadOf();
  ASSERT_EQ(threads.size(), 10u);
  for (const auto& [key, name] : threads) {
    EXPECT_TRUE(name == "geneloom-eval-1" || name == "geneloom-eval-2" || name == "geneloom-eval-3" ||
                name == "geneloom-eval-4")
        << name;
  }
  for (int i : {0, 3, 6}) {  // slices [0,3), [3,6), [6,9): one worker each
    EXPECT_EQ(threads.at(i), threads.at(i + 1));
    EXPECT_EQ(threads.at(i), threads.at(i + 2));
  }
  for (const auto& x : pop->members()) {
    EXPECT_TRUE(x->evaluated);
    EXPECT_EQ(x->fitness[0], x->fitness[1] * 2);
    EXPECT_EQ(x->constraintError, -1.0);
  }
}

TEST(ParallelEvaluation, OnePendingMemberIsEvaluatedOnTheCallingThread) {
  auto pop = pendingPopulation(3);
  pop->individual(0)->evaluated = true;
  pop->individual(2)->evaluated = true;
  pop->individual(2)->success = true;
  RecordingEvaluator evaluator;
  auto pool = ParallelEvaluation::newDaemonPool(8);
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 8);
  EXPECT_EQ(evaluator.threadOf(), (std::map<double, std::string>{{1.0, ""}}));
  EXPECT_EQ(pool->workerCount(), 0);
  EXPECT_EQ(pop->numberEvaluated, 1);
  EXPECT_TRUE(pop->done);  // a member that was not pending reports success
}

TEST(ParallelEvaluation, NothingPendingSubmitsNothing) {
  auto pop = pendingPopulation(3);
  for (const auto& x : pop->members()) x->evaluated = true;
  pop->done = true;
  pop->numberEvaluated = 9;
  RecordingEvaluator evaluator;
  auto pool = ParallelEvaluation::newDaemonPool(4);
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4);
  EXPECT_EQ(pop->numberEvaluated, 0);
  EXPECT_FALSE(pop->done);
  EXPECT_EQ(pool->workerCount(), 0);
  EXPECT_TRUE(evaluator.threadOf().empty());

  pop->forceEvaluation = true;
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4);
  EXPECT_EQ(pop->numberEvaluated, 3);
}

TEST(ParallelEvaluation, TheEarliestFailingSliceIsReportedAfterAllFinish) {
  auto pop = pendingPopulation(10);
  pop->numberEvaluated = 77;
  RecordingEvaluator evaluator;
  // Slices [0,3) [3,6) [6,9) [9,10): slice 0 fails late, slice 2 fails at once.
  evaluator.delaysMs[0.0] = 100;
  evaluator.failures[0.0] = "slice 0";
  evaluator.failures[6.0] = "slice 2";
  auto pool = ParallelEvaluation::newDaemonPool(4);
  try {
    ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Parallel evaluation failed");
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const std::runtime_error& cause) {
      EXPECT_STREQ(cause.what(), "slice 0");
    }
  }
  EXPECT_EQ(pop->numberEvaluated, 77);
  EXPECT_FALSE(pop->done);
  // Every other slice ran to its end; the failing slices stopped at their failure.
  for (int i : {3, 4, 5, 9}) EXPECT_TRUE(pop->individual(i)->evaluated) << i;
  for (int i : {0, 1, 2, 6, 7, 8}) EXPECT_FALSE(pop->individual(i)->evaluated) << i;
}

TEST(ParallelEvaluation, AFailureOnTheCallingThreadPropagatesAsItIs) {
  auto pop = pendingPopulation(2);
  RecordingEvaluator evaluator;
  evaluator.failures[1.0] = "boom";
  auto pool = ParallelEvaluation::newDaemonPool(1);
  try {
    ParallelEvaluation::evaluate(*pop, evaluator, *pool, 1);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_TRUE(pop->individual(0)->evaluated);
}

TEST(WorkerPool, ShutdownJoinsAndRefusesWork) {
  WorkerPool pool(3, "pool-test-");
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 6; ++i) tasks.emplace_back([&ran] { ++ran; });
  const auto outcomes = pool.runAll(std::move(tasks));
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(outcomes.size(), 6u);
  for (const auto& e : outcomes) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(pool.workerCount(), 3);
  pool.shutdown();
  EXPECT_TRUE(pool.isShutdown());
  EXPECT_EQ(pool.workerCount(), 0);
  std::vector<std::function<void()>> more;
  more.emplace_back([] {});
  EXPECT_THROW(pool.runAll(std::move(more)), std::logic_error);
}

TEST(ThreadNames, EachThreadKeepsItsOwnFullName) {
  std::string full;
  std::thread t([&] {
    setCurrentThreadName("geneloom-eval-12");
    full = std::string(currentThreadName());
  });
  t.join();
  EXPECT_EQ(full, "geneloom-eval-12");
  EXPECT_EQ(currentThreadName(), "");
}

}  // namespace
}  // namespace geneloom
