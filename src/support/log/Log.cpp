/*
 * Keeps a process-wide map of spdlog loggers keyed by name, each created the first time its name
 * is used and writing to standard error. Every write looks its logger up under the registry mutex,
 * then logs after that lock is released. A capture adds one shared sink to the existing loggers
 * and publishes it for those created later, and its destructor undoes both.
 */
#include "support/log/Log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

namespace vesperline::log {

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  // The base sink's log() already holds mutex_ when it calls this, so locking it again here would
  // deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                    std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::shared_ptr<spdlog::logger>>& loggers() {
  static std::map<std::string, std::shared_ptr<spdlog::logger>> m;
  return m;
}

std::shared_ptr<CaptureSink>& activeCapture() {
  static std::shared_ptr<CaptureSink> c;
  return c;
}

spdlog::level::level_enum toSpd(Level l) {
  switch (l) {
    case Level::DEBUG: return spdlog::level::debug;
    case Level::INFO: return spdlog::level::info;
    case Level::WARN: return spdlog::level::warn;
    case Level::ERROR: return spdlog::level::err;
    case Level::OFF: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// Takes the non-recursive registry mutex itself, so a caller must not already hold it. A new
// logger starts at spdlog's default level, info, so debug lines reach neither standard error nor a
// capture until setLevel lowers it.
std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& m = loggers();
  auto it = m.find(name);
  if (it != m.end()) return it->second;
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto lg = std::make_shared<spdlog::logger>(name, sink);
  lg->set_pattern("[%n] %l: %v");
  if (activeCapture()) lg->sinks().push_back(activeCapture());
  m.emplace(name, lg);
  return lg;
}

}  // namespace

// Function-local statics are destroyed in reverse order of construction, so a registry built here
// outlasts exit handlers registered afterwards.
void prepare(const std::string& name) { logger(name); }

void setLevel(const std::string& name, Level level) { logger(name)->set_level(toSpd(level)); }

void write(Level level, const std::string& loggerName, std::string_view message) {
  // spdlog's off ranks above every other level, so a message logged at it would pass an INFO
  // threshold and be printed.
  if (level == Level::OFF) return;
  logger(loggerName)->log(toSpd(level), spdlog::string_view_t(message.data(), message.size()));
}

void debug(const std::string& loggerName, std::string_view message) { write(Level::DEBUG, loggerName, message); }
void info(const std::string& loggerName, std::string_view message) { write(Level::INFO, loggerName, message); }
void warn(const std::string& loggerName, std::string_view message) { write(Level::WARN, loggerName, message); }
void error(const std::string& loggerName, std::string_view message) { write(Level::ERROR, loggerName, message); }

struct Capture::Impl {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
  // One lock spans both steps, so a logger created concurrently gets the sink exactly once, from
  // the loop or from logger().
  std::lock_guard<std::mutex> lock(registryMutex());
  activeCapture() = impl_->sink;
  for (auto& [name, lg] : loggers()) lg->sinks().push_back(impl_->sink);
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (auto& [name, lg] : loggers()) {
    auto& sinks = lg->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(impl_->sink));
  }
  activeCapture().reset();
}

std::vector<std::string> Capture::lines() const { return impl_->sink->snapshot(); }

}  // namespace vesperline::log
