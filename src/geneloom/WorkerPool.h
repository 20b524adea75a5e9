#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "geneloom/FunctionRef.h"
#include "geneloom/UsableCpus.h"

namespace geneloom {

// A fixed-size pool of worker threads that help the calling thread through a range of
// indices. Workers are started on demand, up to the pool's size, and named namePrefix + a
// counter that starts at 1 for every pool. The pool joins its workers when it is shut
// down or destroyed, so no worker outlives it. Handing out work allocates nothing once
// the workers have started.
class WorkerPool {
 public:
  // The failing index with the smallest number and what it threw; `error` is null when
  // nothing failed.
  struct Failure {
    std::size_t index = 0;
    std::exception_ptr error;
  };

  // `maxWorkers` below 1 means 1. `usableCpus` is how many CPUs the pool's threads may
  // share: threads waiting for work spin briefly only while the workers started and the
  // calling thread fit on them, since a spinning thread on a shared CPU only delays the
  // one that has the work.
  WorkerPool(int maxWorkers, std::string namePrefix, int usableCpus = usableCpuCount());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int maxWorkers() const { return maxWorkers_; }
  // Workers started so far.
  int workerCount() const;
  // Whether threads waiting for work spin briefly before they sleep (see the constructor).
  bool spins() const { return spins_.load(std::memory_order_relaxed); }

  // Calls body(i) once for every i in [0, count). Up to `helpers` workers (within the
  // pool's size) and the calling thread take the indices one at a time from a shared
  // counter, so a slow index holds up only the thread running it. `alongside`, when
  // given, runs first on the calling thread while the workers start, which then takes
  // indices too. Returns when every index has finished. A failing index does not stop the
  // others; the failure with the smallest index is returned. A failure of `alongside` is
  // rethrown once every index has finished. With no helpers or a single index, everything
  // runs on the calling thread and a failure propagates as it is. Fails with
  // std::logic_error after shutdown.
  Failure forEachIndex(std::size_t count, int helpers, FunctionRef<void(std::size_t)> body,
                       FunctionRef<void()> alongside = nullptr);

  // What the last forEachIndex cost: its wall time from the moment it was posted, the
  // CPU time its threads spent on its indices and on `alongside`, and the threads that
  // took part (the calling thread among them). All 0 before the first.
  struct RoundCost {
    std::int64_t wallNanos = 0;
    std::int64_t cpuNanos = 0;
    int threads = 0;
  };
  RoundCost lastRound() const;

  // Stops the workers and joins them. Idempotent.
  void shutdown();
  bool isShutdown() const;

 private:
  struct Job;

  void workerLoop(std::uint64_t seen, bool watches);
  static void runIndices(Job& job, std::mutex& failureMutex);
  // Posts the job to `seats` workers, waking no more sleeping ones than can take a seat.
  void post(Job& job, int seats);

  const int maxWorkers_;
  const int usableCpus_;
  const std::string namePrefix_;
  mutable std::mutex mutex_;
  std::mutex failureMutex_;
  std::condition_variable wake_;  // a job was posted, or the pool stops
  std::condition_variable idle_;  // the last worker left a job
  Job* job_ = nullptr;            // the job workers may join; null between jobs
  std::uint64_t epoch_ = 0;       // counts posted jobs, so a worker joins each one once
  std::vector<std::thread> workers_;
  int nameCounter_ = 0;
  bool stopping_ = false;
  // epoch_ and stopping_ as they were last set, for threads checking without the mutex
  // before they sleep (see WorkerPool.cpp).
  std::atomic<std::uint64_t> postedEpoch_{0};
  std::atomic<bool> stopRequested_{false};
  // Whether waiting threads spin before they sleep: the workers started and the calling
  // thread are no more than the usable CPUs. Set when workers are started.
  std::atomic<bool> spins_{false};
  int sleeping_ = 0;       // workers waiting on wake_ (guarded by the mutex)
  RoundCost lastRound_;    // guarded by the mutex
};

// How many threads the rounds of a repeated job run on, found by trying: each round's
// wall time per CPU second (how long the round took for the work it did) is kept per
// thread count, smoothed, and now and then a round runs on a quarter more or fewer
// threads, or one more or fewer; the count moves there when that did better. A round of a few
// milliseconds can run no faster on sixteen threads than on a few (waking them and
// waiting for the slowest of them take about as long as their share of the work), and
// on a machine whose other programs keep its CPUs busy a round can even wait longer for
// sixteen threads than for eight; which is so depends on the job and the machine's load
// at the time, so it is measured, not assumed. The results of a round must not depend
// on how many threads ran it.
class RoundSizer {
 public:
  // Every `PROBE_EVERY` rounds one runs on a neighbouring count.
  static constexpr int PROBE_EVERY = 8;

  // Back to nothing measured: the next round runs on `maxThreads`.
  void reset(int maxThreads);
  // The threads for the next round.
  int next() const { return probe_ > 0 ? probe_ : current_; }
  // Takes in what the round run on next() threads cost.
  void record(const WorkerPool::RoundCost& cost);

 private:
  int most_ = 1;
  int current_ = 1;
  int probe_ = 0;  // the count tried this round, 0 for none
  int rounds_ = 0;
  std::vector<double> wallPerCpu_;  // per thread count, smoothed; NaN while unmeasured
};

}  // namespace geneloom
