#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace geneloom {

// A fixed-size pool of worker threads. Workers are started on demand, up to the pool's
// size, and named namePrefix + a counter that starts at 1 for every pool. The pool
// joins its workers when it is shut down or destroyed, so no worker outlives it.
class WorkerPool {
 public:
  // `maxWorkers` below 1 means 1.
  WorkerPool(int maxWorkers, std::string namePrefix);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int maxWorkers() const { return maxWorkers_; }
  // Workers started so far.
  int workerCount() const;

  // Hands all tasks to the workers together and waits until every one has finished.
  // Returns each task's failure (empty when it succeeded), in task order. Fails with
  // std::logic_error after shutdown.
  std::vector<std::exception_ptr> runAll(std::vector<std::function<void()>> tasks);

  // Stops the workers once the queue is empty and joins them. Idempotent.
  void shutdown();
  bool isShutdown() const;

 private:
  struct Batch;
  struct Job {
    std::function<void()> task;
    Batch* batch;
    std::size_t index;
  };

  void workerLoop();

  const int maxWorkers_;
  const std::string namePrefix_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  int nameCounter_ = 0;
  bool stopping_ = false;
};

}  // namespace geneloom
