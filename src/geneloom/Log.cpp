/*
 * Keeps one process-wide sink and a severity threshold, which setLogSink changes together under a
 * mutex. Logging threads test the atomic threshold first, so a line below it takes no lock.
 */
#include "geneloom/Log.h"

#include <atomic>
#include <memory>
#include <mutex>


namespace geneloom {

namespace {

// One above ERROR (2), so no level reaches it.
constexpr int OFF = 3;

std::mutex sinkMutex;
std::shared_ptr<const LogSink> currentSink;
std::atomic<int> minimumLevel{OFF};

thread_local std::string threadName;

}  // namespace

void setLogSink(LogSink sink, LogLevel minimum) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (sink) {
    currentSink = std::make_shared<const LogSink>(std::move(sink));
    minimumLevel.store(static_cast<int>(minimum));
  } else {
    currentSink.reset();
    minimumLevel.store(OFF);
  }
}

bool logEnabled(LogLevel level) { return static_cast<int>(level) >= minimumLevel.load(std::memory_order_relaxed); }

void logLine(LogLevel level, std::string_view tag, std::string_view message) {
  if (!logEnabled(level)) return;
  // The copy keeps the sink alive while it runs outside the lock, so a sink may itself log or call
  // setLogSink without deadlocking.
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = currentSink;
  }
  if (sink) (*sink)(level, tag, message);
}

std::string_view currentThreadName() { return threadName; }

void setCurrentThreadName(std::string name) { threadName = std::move(name); }

}  // namespace geneloom
