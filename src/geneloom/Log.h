#pragma once

#include <functional>
#include <string>
#include <string_view>

// The library's log lines and thread names. geneloom writes nowhere by itself: the
// program that uses it installs a sink (for example one that forwards to its own
// loggers, one logger per tag).
namespace geneloom {

enum class LogLevel { DEBUG = 0, INFO = 1, ERROR = 2 };

// Receives one line: its severity, the tag (the name of the reporting type, such as
// "Stepper" or "MultiObjectivePopulation") and the message. May be called from any
// thread; the sink must be safe for that.
using LogSink = std::function<void(LogLevel level, std::string_view tag, std::string_view message)>;

// Installs `sink` for lines of `minimum` severity and above; an empty sink turns
// logging off (the default).
void setLogSink(LogSink sink, LogLevel minimum = LogLevel::INFO);

// Whether a line of this severity would reach a sink; lets callers skip building text.
bool logEnabled(LogLevel level);

void logLine(LogLevel level, std::string_view tag, std::string_view message);

// The name the library gave the calling thread ("geneloom-eval-3" on an evaluation
// worker), or "" on a thread it did not start. Sinks may add it to their lines.
std::string_view currentThreadName();

// Names the calling thread for currentThreadName. Standard library only: the name is
// the library's own, not the operating system's.
void setCurrentThreadName(std::string name);

}  // namespace geneloom
