#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geneloom/Log.h"
#include "geneloom/dicewell/RandomNumberGenerator.h"

namespace geneloom::testing {

// Collects the library's log lines as "<tag> <LEVEL> <message>" while it lives.
class LogCapture {
 public:
  explicit LogCapture(LogLevel minimum = LogLevel::DEBUG) {
    setLogSink(
        [this](LogLevel level, std::string_view tag, std::string_view message) {
          const char* name = level == LogLevel::DEBUG ? "DEBUG" : level == LogLevel::INFO ? "INFO" : "ERROR";
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(std::string(tag) + " " + name + " " + std::string(message));
        },
        minimum);
  }
  ~LogCapture() { setLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Returns scripted values and writes every call to a shared log as "<name>:int(<n>)",
// "<name>:double", "<name>:gaussian" or "<name>:long". Running out of script fails.
class ScriptedRng final : public dicewell::RandomNumberGenerator {
 public:
  ScriptedRng(std::string name, std::shared_ptr<std::vector<std::string>> log) : name_(std::move(name)), log_(std::move(log)) {}

  std::deque<int> ints;
  std::deque<double> doubles;
  std::deque<double> gaussians;

  double nextDouble() override {
    log_->push_back(name_ + ":double");
    return take(doubles);
  }
  double nextGaussian() override {
    log_->push_back(name_ + ":gaussian");
    return take(gaussians);
  }
  std::int32_t nextInt(std::int32_t n) override {
    log_->push_back(name_ + ":int(" + std::to_string(n) + ")");
    const int v = take(ints);
    if (v < 0 || v >= n) throw std::logic_error(name_ + ": scripted int out of range");
    return v;
  }
  std::int64_t nextLong() override {
    log_->push_back(name_ + ":long");
    return 0;
  }

 private:
  template <typename T>
  T take(std::deque<T>& queue) {
    if (queue.empty()) throw std::logic_error(name_ + ": script exhausted");
    T v = queue.front();
    queue.pop_front();
    return v;
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// Hands every draw to another generator through the interface, so that code which takes
// a faster path for a known generator type takes its general path here.
class ForwardingRng final : public dicewell::RandomNumberGenerator {
 public:
  explicit ForwardingRng(std::shared_ptr<dicewell::RandomNumberGenerator> target) : target_(std::move(target)) {}

  double nextDouble() override { return target_->nextDouble(); }
  double nextGaussian() override { return target_->nextGaussian(); }
  std::int32_t nextInt(std::int32_t n) override { return target_->nextInt(n); }
  std::int64_t nextLong() override { return target_->nextLong(); }

 private:
  std::shared_ptr<dicewell::RandomNumberGenerator> target_;
};

}  // namespace geneloom::testing
