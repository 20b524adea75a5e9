#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

// Named loggers with levels, written to standard error.
namespace vesperline::log {

enum class Level { Debug, Info, Warn, Error, Off };

// The logger of this name, created on first use.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

void setLevel(const std::string& name, Level level);

void warn(const std::string& loggerName, const std::string& message);
void info(const std::string& loggerName, const std::string& message);

// Collects every line logged through this module while it lives (tests).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // "<logger> <LEVEL> <message>" per line, in order.
  std::vector<std::string> lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesperline::log
