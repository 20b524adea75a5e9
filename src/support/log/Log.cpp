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
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

}  // namespace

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

void setLevel(const std::string& name, Level level) { logger(name)->set_level(toSpd(level)); }

void warn(const std::string& loggerName, const std::string& message) { logger(loggerName)->warn(message); }

void info(const std::string& loggerName, const std::string& message) { logger(loggerName)->info(message); }

struct Capture::Impl {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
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
