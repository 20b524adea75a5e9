#include "geneloom/WorkerPool.h"

#include <algorithm>
#include <stdexcept>

#include "geneloom/Log.h"

namespace geneloom {

// What the caller of runAll waits on; lives on its stack until every job of the batch
// has reported.
struct WorkerPool::Batch {
  std::vector<std::exception_ptr> outcomes;
  std::size_t remaining = 0;
  std::condition_variable finished;
};

WorkerPool::WorkerPool(int maxWorkers, std::string namePrefix)
    : maxWorkers_(std::max(1, maxWorkers)), namePrefix_(std::move(namePrefix)) {}

WorkerPool::~WorkerPool() { shutdown(); }

int WorkerPool::workerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(workers_.size());
}

bool WorkerPool::isShutdown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

std::vector<std::exception_ptr> WorkerPool::runAll(std::vector<std::function<void()>> tasks) {
  Batch batch;
  batch.outcomes.resize(tasks.size());
  batch.remaining = tasks.size();
  if (tasks.empty()) return std::move(batch.outcomes);

  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) throw std::logic_error("the worker pool is shut down");
  for (std::size_t i = 0; i < tasks.size(); ++i) queue_.push_back(Job{std::move(tasks[i]), &batch, i});
  // Start workers on demand: enough for the queued jobs, within the pool's size.
  const auto wanted = std::min<std::size_t>(static_cast<std::size_t>(maxWorkers_), workers_.size() + queue_.size());
  while (workers_.size() < wanted) {
    std::string name = namePrefix_ + std::to_string(++nameCounter_);
    try {
      workers_.emplace_back([this, threadName = std::move(name)]() mutable {
        setCurrentThreadName(std::move(threadName));
        workerLoop();
      });
    } catch (...) {
      // Fewer workers than asked still run every job; none at all cannot.
      if (!workers_.empty()) break;
      std::erase_if(queue_, [&](const Job& job) { return job.batch == &batch; });
      throw;
    }
  }
  wake_.notify_all();
  batch.finished.wait(lock, [&] { return batch.remaining == 0; });
  return std::move(batch.outcomes);
}

void WorkerPool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      job.task();
    } catch (...) {
      failure = std::current_exception();
    }
    job.task = nullptr;  // release what the task holds before reporting
    lock.lock();
    job.batch->outcomes[job.index] = failure;
    if (--job.batch->remaining == 0) job.batch->finished.notify_all();
  }
}

void WorkerPool::shutdown() {
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    joining.swap(workers_);
  }
  wake_.notify_all();
  for (auto& t : joining) {
    if (t.joinable()) t.join();
  }
}

}  // namespace geneloom
