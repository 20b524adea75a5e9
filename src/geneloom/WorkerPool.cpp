#include "geneloom/WorkerPool.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "geneloom/Log.h"

namespace geneloom {

namespace {

// How long an idle worker, or a caller waiting for the last worker to leave, keeps
// checking before it sleeps. It covers the calling thread's own work between two rounds
// of a search (ranking and breeding, a few hundred microseconds): a thread that slept
// through that gap can take longer than the gap to wake on a virtual machine, which cost
// a whole plan about a quarter more wall time with a 20 us spin. Spinning much longer
// than the gap only burns CPU that other threads (or other programs) could use.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(300);

void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Checks `ready` until it holds or the spin's time is up; the clock is read now and then.
// Nothing when spinning does not pay (see WorkerPool::spins_).
template <class Ready>
void spinUntil(const std::atomic<bool>& spins, Ready ready) {
  if (!spins.load(std::memory_order_relaxed)) return;
  const auto deadline = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  for (unsigned i = 1; !ready(); ++i) {
    relaxCpu();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return;
  }
}

// The CPU time of the calling thread, in nanoseconds (0 where it cannot be read).
std::int64_t threadCpuNanos() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One forEachIndex call; lives on its caller's stack until every worker that joined it
// has left.
struct WorkerPool::Job {
  FunctionRef<void(std::size_t)> body;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  int seats = 0;   // workers that may still join (guarded by the pool's mutex)
  int active = 0;  // workers inside (guarded by the pool's mutex)
  std::atomic<int> inside{0};  // `active`, for the caller to check without the mutex
  std::atomic<std::int64_t> cpuNanos{0};  // CPU time spent on the indices so far
  int joined = 1;  // threads that took part, the caller among them (guarded by the pool's mutex)
  Failure failure;  // guarded by the failure mutex
};

WorkerPool::WorkerPool(int maxWorkers, std::string namePrefix, int usableCpus)
    : maxWorkers_(std::max(1, maxWorkers)), usableCpus_(std::max(1, usableCpus)), namePrefix_(std::move(namePrefix)) {}

WorkerPool::~WorkerPool() { shutdown(); }

int WorkerPool::workerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(workers_.size());
}

bool WorkerPool::isShutdown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

WorkerPool::RoundCost WorkerPool::lastRound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRound_;
}

void WorkerPool::runIndices(Job& job, std::mutex& failureMutex) {
  const std::int64_t cpuStart = threadCpuNanos();
  for (;;) {
    const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.count) {
      job.cpuNanos.fetch_add(threadCpuNanos() - cpuStart, std::memory_order_relaxed);
      return;
    }
    try {
      job.body(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!job.failure.error || i < job.failure.index) job.failure = Failure{i, std::current_exception()};
    }
  }
}

WorkerPool::Failure WorkerPool::forEachIndex(std::size_t count, int helpers, FunctionRef<void(std::size_t)> body,
                                             FunctionRef<void()> alongside) {
  if (isShutdown()) throw std::logic_error("the worker pool is shut down");
  const auto wanted = std::min<std::size_t>({static_cast<std::size_t>(std::max(helpers, 0)),
                                             static_cast<std::size_t>(maxWorkers_), count > 0 ? count - 1 : 0});
  if (wanted == 0) {
    const std::int64_t wallStart = steadyNanos();
    const std::int64_t cpuStart = threadCpuNanos();
    if (alongside) alongside();
    for (std::size_t i = 0; i < count; ++i) body(i);
    const RoundCost cost{steadyNanos() - wallStart, threadCpuNanos() - cpuStart, 1};
    std::lock_guard<std::mutex> lock(mutex_);
    lastRound_ = cost;
    return {};
  }

  Job job;
  job.body = body;
  job.count = count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) throw std::logic_error("the worker pool is shut down");
    while (workers_.size() < wanted) {
      std::string name = namePrefix_ + std::to_string(++nameCounter_);
      try {
        // A worker started now has not seen the job about to be posted.
        // One worker in four watches for the next job awake; the rest sleep at once and
        // join a round as they wake, taking the indices still left. The watchers and the
        // caller start each round at once, and the sleepers' wake-up falls early in a
        // round of about a millisecond: every worker watching kept the wall time about
        // the same for about a tenth more CPU time of the whole plan.
        workers_.emplace_back([this, threadName = std::move(name), seen = epoch_,
                               watches = nameCounter_ % 4 == 1]() mutable {
          setCurrentThreadName(std::move(threadName));
          workerLoop(seen, watches);
        });
      } catch (...) {
        // Fewer workers than asked still run every index, the calling thread among them.
        break;
      }
    }
    spins_.store(static_cast<int>(workers_.size()) < usableCpus_, std::memory_order_relaxed);
  }
  const std::int64_t wallStart = steadyNanos();
  post(job, static_cast<int>(wanted));

  std::exception_ptr alongsideFailure;
  if (alongside) {
    const std::int64_t cpuStart = threadCpuNanos();
    try {
      alongside();
    } catch (...) {
      alongsideFailure = std::current_exception();
    }
    job.cpuNanos.fetch_add(threadCpuNanos() - cpuStart, std::memory_order_relaxed);
  }
  runIndices(job, failureMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = nullptr;  // every index is taken: no one else needs to join
  }
  // The workers still inside are finishing their last index: wait for them awake first.
  spinUntil(spins_, [&] { return job.inside.load(std::memory_order_acquire) == 0; });
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return job.active == 0; });
    lastRound_ = RoundCost{steadyNanos() - wallStart, job.cpuNanos.load(std::memory_order_relaxed), job.joined};
  }
  if (alongsideFailure) std::rethrow_exception(alongsideFailure);
  return std::move(job.failure);
}

void WorkerPool::post(Job& job, int seats) {
  int waking = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) throw std::logic_error("the worker pool is shut down");
    job.seats = seats;
    job_ = &job;
    ++epoch_;
    postedEpoch_.store(epoch_, std::memory_order_release);
    waking = sleeping_;
  }
  // Woken workers need the mutex at once: notifying while holding it would make each
  // of them wait for it first. A round for fewer workers than sleep wakes only as many
  // (the watching workers, awake, take their seats first); a woken worker that finds
  // no seat left sleeps again.
  if (seats >= waking) {
    wake_.notify_all();
  } else {
    for (int i = 0; i < seats; ++i) wake_.notify_one();
  }
}

void WorkerPool::workerLoop(std::uint64_t seen, bool watches) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (watches && !stopping_ && epoch_ == seen) {
      // Nothing new yet: look out for the next job awake for a while before sleeping.
      lock.unlock();
      spinUntil(spins_, [&] {
        return stopRequested_.load(std::memory_order_acquire) || postedEpoch_.load(std::memory_order_acquire) != seen;
      });
      lock.lock();
    }
    ++sleeping_;
    wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && epoch_ != seen); });
    --sleeping_;
    if (job_ == nullptr || epoch_ == seen) return;  // stopping, no job to help with
    seen = epoch_;
    Job& job = *job_;
    if (job.seats == 0) continue;
    --job.seats;
    ++job.active;
    ++job.joined;
    job.inside.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    runIndices(job, failureMutex_);
    lock.lock();
    job.inside.fetch_sub(1, std::memory_order_release);
    if (--job.active == 0) {
      // The job may be gone as soon as the mutex is released: nothing of it is touched
      // after this point.
      lock.unlock();
      idle_.notify_all();
      lock.lock();
    }
  }
}

void WorkerPool::shutdown() {
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stopRequested_.store(true, std::memory_order_release);
    joining.swap(workers_);
  }
  wake_.notify_all();
  for (auto& t : joining) {
    if (t.joinable()) t.join();
  }
}

void RoundSizer::reset(int maxThreads) {
  most_ = std::max(1, maxThreads);
  current_ = most_;
  probe_ = 0;
  rounds_ = 0;
  wallPerCpu_.assign(static_cast<std::size_t>(most_) + 1, std::numeric_limits<double>::quiet_NaN());
}

void RoundSizer::record(const WorkerPool::RoundCost& cost) {
  const int ran = next();
  if (cost.wallNanos > 0 && cost.cpuNanos > 0 && ran >= 1 && ran <= most_) {
    // Smoothed over about five rounds: one round's figure is as noisy as the machine.
    constexpr double WEIGHT = 0.2;
    const double r = static_cast<double>(cost.wallNanos) / static_cast<double>(cost.cpuNanos);
    double& kept = wallPerCpu_[static_cast<std::size_t>(ran)];
    kept = std::isnan(kept) ? r : kept + WEIGHT * (r - kept);
  }
  if (probe_ > 0) {
    // After a probe: the probed count when it did better than the current one.
    const double probed = wallPerCpu_[static_cast<std::size_t>(probe_)];
    const double kept = wallPerCpu_[static_cast<std::size_t>(current_)];
    if (!std::isnan(probed) && (std::isnan(kept) || probed < kept)) current_ = probe_;
    probe_ = 0;
    return;
  }
  if (++rounds_ % PROBE_EVERY != 0) return;
  // The probes go a quarter up, a quarter down, one up and one down, in turn.
  const int turn = (rounds_ / PROBE_EVERY) % 4;
  const int step = turn < 2 ? std::max(1, current_ / 4) : 1;
  const int k = turn % 2 == 0 ? current_ + step : current_ - step;
  if (k >= 1 && k <= most_) probe_ = k;
}

}  // namespace geneloom
