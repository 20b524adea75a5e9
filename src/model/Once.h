#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace vesperline {

// A value derived once, on first use, under a lock of its own. The first caller computes
// it while holding the lock; concurrent callers wait and then share it; later callers read
// it without locking. A computation that throws stores nothing, so the next call tries
// again. (Not std::call_once: an exception inside it can hang later callers.)
template <class T>
class Once {
 public:
  Once() = default;
  // A copy starts uncomputed: derived values belong to one object.
  Once(const Once&) {}
  Once& operator=(const Once&) {
    reset();
    return *this;
  }

  template <class Compute>
  const T& get(Compute&& compute) const {
    if (const T* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (const T* ready = ready_.load(std::memory_order_relaxed)) return *ready;
    value_.emplace(compute());
    ready_.store(&*value_, std::memory_order_release);
    return *value_;
  }

 private:
  void reset() {
    std::lock_guard lock(mutex_);
    ready_.store(nullptr, std::memory_order_release);
    value_.reset();
  }

  mutable std::mutex mutex_;
  mutable std::atomic<const T*> ready_{nullptr};
  mutable std::optional<T> value_;
};

}  // namespace vesperline
