#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Named loggers with levels, written to standard error as "[name] level: message". The
// logging library behind them stays in Log.cpp: no caller includes it.
namespace vesperline::log {

enum class Level { DEBUG, INFO, WARN, ERROR, OFF };

// The program's own logger, the one its commands, loader and exporters write to.
inline constexpr const char* PROGRAM_LOGGER = "Vesperline";

// Lines below `level` of the logger of this name are dropped (the logger is created on
// first use, at INFO).
void setLevel(const std::string& name, Level level);

// Makes the logger of this name now if it does not exist yet, so that it outlives what is
// registered after it (a task run when the process ends that still logs).
void prepare(const std::string& name);

// One line to the logger of this name; OFF writes nothing.
void write(Level level, const std::string& loggerName, std::string_view message);
void debug(const std::string& loggerName, std::string_view message);
void info(const std::string& loggerName, std::string_view message);
void warn(const std::string& loggerName, std::string_view message);
void error(const std::string& loggerName, std::string_view message);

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
