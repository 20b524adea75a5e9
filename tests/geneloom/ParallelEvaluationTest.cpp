#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

TEST(ParallelEvaluation, MembersGoOneAtATimeToTheWorkersAndTheCallingThread) {
  auto pop = pendingPopulation(10);
  RecordingEvaluator evaluator;
  // A slow member holds up only the thread that took it: the others share the rest.
  evaluator.delaysMs[0.0] = 200;
  auto pool = ParallelEvaluation::newDaemonPool(4);
  std::string alongsideThread = "unset";
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4,
                               [&] { alongsideThread = std::string(currentThreadName()); });
  EXPECT_EQ(alongsideThread, "");  // the calling thread
  EXPECT_EQ(pop->numberEvaluated, 10);
  EXPECT_FALSE(pop->done);
  EXPECT_EQ(pool->workerCount(), 3);  // the calling thread is the fourth
  const auto threads = evaluator.threadOf();
  ASSERT_EQ(threads.size(), 10u);
  std::map<std::string, int> perThread;
  for (const auto& [key, name] : threads) {
    EXPECT_TRUE(name.empty() || name == "geneloom-eval-1" || name == "geneloom-eval-2" || name == "geneloom-eval-3")
        << name;
    ++perThread[name];
  }
  EXPECT_EQ(perThread.at(threads.at(0.0)), 1);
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
  int alongside = 0;
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4, [&] { ++alongside; });
  EXPECT_EQ(alongside, 1);  // runs even with nothing to evaluate

  pop->forceEvaluation = true;
  ParallelEvaluation::evaluate(*pop, evaluator, *pool, 4);
  EXPECT_EQ(pop->numberEvaluated, 3);
}

TEST(ParallelEvaluation, TheEarliestFailingMemberIsReportedAfterAllWereTried) {
  auto pop = pendingPopulation(10);
  pop->numberEvaluated = 77;
  RecordingEvaluator evaluator;
  // Member 2 fails late, member 6 at once: the earlier member's failure is the one told.
  evaluator.delaysMs[2.0] = 100;
  evaluator.failures[2.0] = "member 2";
  evaluator.failures[6.0] = "member 6";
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
      EXPECT_STREQ(cause.what(), "member 2");
    }
  }
  EXPECT_EQ(pop->numberEvaluated, 77);
  EXPECT_FALSE(pop->done);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pop->individual(i)->evaluated, i != 2 && i != 6) << i;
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

TEST(WorkerPool, EveryIndexRunsOnceWithinTheHelpersAskedFor) {
  WorkerPool pool(8, "pool-test-");
  for (const int helpers : {0, 2, 8, 20}) {
    std::vector<std::atomic<int>> runs(100);
    std::mutex mutex;
    std::set<std::string> names;
    const auto failure = pool.forEachIndex(runs.size(), helpers, [&](std::size_t i) {
      ++runs[i];
      std::lock_guard<std::mutex> lock(mutex);
      names.insert(std::string(currentThreadName()));
    });
    EXPECT_EQ(failure.error, nullptr);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << helpers;
    EXPECT_LE(names.size(), static_cast<std::size_t>(std::min(helpers, 8) + 1)) << helpers;
  }
  EXPECT_EQ(pool.workerCount(), 8);
  pool.shutdown();
  EXPECT_TRUE(pool.isShutdown());
  EXPECT_EQ(pool.workerCount(), 0);
  EXPECT_THROW(pool.forEachIndex(3, 2, [](std::size_t) {}), std::logic_error);
}

TEST(WorkerPool, WorkersJoinJobsPostedWhileTheyWaitAwakeOrAfterTheySlept) {
  // Both indices of a job wait for each other, so it finishes only when a worker runs
  // one beside the calling thread: right after a job (workers still checking awake),
  // after a pause long enough for them to sleep, and at shutdown straight after a job.
  WorkerPool pool(2, "pool-wake-");
  const auto together = [&pool] {
    std::atomic<int> started{0};
    const auto failure = pool.forEachIndex(2, 1, [&](std::size_t) {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    EXPECT_EQ(failure.error, nullptr);
    return started.load();
  };
  EXPECT_EQ(together(), 2);
  EXPECT_EQ(together(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(together(), 2);
  const auto start = std::chrono::steady_clock::now();
  pool.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

double processCpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST(WorkerPool, IdleThreadsSpinOnlyBrieflyAndOnlyWhenTheyFitTheCpus) {
  struct Case {
    int usableCpus;
    bool spins;
  };
  // Four workers and the calling thread.
  for (const Case c : {Case{16, true}, Case{5, true}, Case{4, false}, Case{1, false}}) {
    WorkerPool pool(4, "pool-spin-", c.usableCpus);
    std::atomic<int> ran{0};
    // Rounds a few milliseconds apart, like generations whose caller is busy between
    // them: waiting workers must not burn those milliseconds.
    constexpr int ROUNDS = 20;
    constexpr auto GAP = std::chrono::milliseconds(3);
    double idleCpu = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      // Every index waits for the others, so every worker takes part in every round.
      std::atomic<int> started{0};
      const auto failure = pool.forEachIndex(5, 4, [&](std::size_t) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ++ran;
      });
      EXPECT_EQ(failure.error, nullptr);
      const double before = processCpuMillis();
      std::this_thread::sleep_for(GAP);
      idleCpu += processCpuMillis() - before;
    }
    EXPECT_EQ(ran.load(), 5 * ROUNDS);
    EXPECT_EQ(pool.spins(), c.spins) << c.usableCpus;
    // Spinning through the gaps would cost about 4 x 3 ms per round.
    EXPECT_LT(idleCpu, 0.25 * 4 * 3.0 * ROUNDS) << c.usableCpus;
  }
}

TEST(WorkerPool, ARoundRecordsItsWallAndCpuTimeAndItsThreads) {
  // Each index burns CPU until all three threads are inside (or a bound passes), so that
  // every thread asked for takes part; the round alone on the calling thread counts one.
  // The burn is counted in the thread's own CPU time, not in wall time: on a loaded
  // machine (or under a sanitizer) a thread is descheduled for part of any wall interval.
  WorkerPool pool(2, "pool-test-");
  EXPECT_EQ(pool.lastRound().threads, 0);
  std::atomic<int> inside{0};
  const auto threadCpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  const auto burn = [&](std::size_t) {
    ++inside;
    const std::int64_t cpuStart = threadCpu();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((inside.load() < 3 || threadCpu() - cpuStart < 2'000'000) && std::chrono::steady_clock::now() < bound) {
    }
  };
  pool.forEachIndex(3, 2, burn);
  const WorkerPool::RoundCost three = pool.lastRound();
  EXPECT_EQ(three.threads, 3);
  EXPECT_GE(three.wallNanos, 2'000'000);
  EXPECT_GE(three.cpuNanos, 3 * 2'000'000);  // three threads, each burning 2 ms of its own CPU time
  inside = 2;
  pool.forEachIndex(1, 2, burn);
  const WorkerPool::RoundCost one = pool.lastRound();
  EXPECT_EQ(one.threads, 1);
  EXPECT_GE(one.cpuNanos, 2'000'000);
}

TEST(RoundSizer, RoundsMoveToTheThreadCountThatDidBest) {
  // Rounds whose wall time per CPU second follows a shape of the thread count (as a
  // machine's would, without its noise): after a few hundred rounds they run on the
  // count where the shape is lowest, and never outside 1 .. the most allowed.
  struct Case {
    const char* name;
    int most;
    double (*wallPerCpu)(int threads);
    int expected;
  };
  const Case cases[] = {
      {"more threads, faster", 16, [](int k) { return 1.0 / k; }, 16},
      {"fewer threads, faster", 16, [](int k) { return 1.0 * k; }, 1},
      {"fastest on six", 16, [](int k) { return 1.0 + std::abs(k - 6); }, 6},
      {"fastest on eleven", 16, [](int k) { return 1.0 / k + 0.01 * std::abs(k - 11); }, 11},
      {"one thread allowed", 1, [](int k) { return 1.0 / k; }, 1},
  };
  for (const Case& c : cases) {
    RoundSizer sizer;
    sizer.reset(c.most);
    EXPECT_EQ(sizer.next(), c.most) << c.name;  // nothing measured: every thread
    for (int round = 0; round < 400; ++round) {
      const int k = sizer.next();
      ASSERT_GE(k, 1) << c.name;
      ASSERT_LE(k, c.most) << c.name;
      constexpr std::int64_t CPU = 10'000'000;
      sizer.record(WorkerPool::RoundCost{static_cast<std::int64_t>(c.wallPerCpu(k) * CPU), CPU, k});
    }
    // Between probes the count the rounds settled on.
    for (int round = 0; round < RoundSizer::PROBE_EVERY && sizer.next() != c.expected; ++round) {
      sizer.record(WorkerPool::RoundCost{static_cast<std::int64_t>(c.wallPerCpu(sizer.next()) * 1e7), 10'000'000, 1});
    }
    EXPECT_EQ(sizer.next(), c.expected) << c.name;
  }
  // Rounds whose cost could not be read stay on every thread, the probes aside.
  RoundSizer sizer;
  sizer.reset(4);
  int onEvery = 0;
  for (int round = 0; round < 80; ++round) {
    onEvery += sizer.next() == 4 ? 1 : 0;
    sizer.record(WorkerPool::RoundCost{});
  }
  EXPECT_GE(onEvery, 80 - 80 / RoundSizer::PROBE_EVERY);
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
