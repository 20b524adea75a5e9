#pragma once

#include <functional>
#include <string>
#include <string_view>

// The library's log lines and thread names. geneloom writes nowhere by itself: the
// program that uses it installs a sink (for example one that forwards to its own
// loggers, one logger per tag).
namespace geneloom {

enum class LogLevel { Debug = 0, Info = 1, Error = 2 };

// Receives one line: its severity, the tag (the name of the reporting type, such as
// "Stepper" or "MultiObjectivePopulation") and the message. May be called from any
// thread; the sink must be safe for that.
using LogSink = std::function<void(LogLevel level, std::string_view tag, std::string_view message)>;

// Installs `sink` for lines of `minimum` severity and above; an empty sink turns
// logging off (the default).
void setLogSink(LogSink sink, LogLevel minimum = LogLevel::Info);

// Whether a line of this severity would reach a sink; lets callers skip building text.
bool logEnabled(LogLevel level);

void logLine(LogLevel level, std::string_view tag, std::string_view message);

// The name the library gave the calling thread ("geneloom-eval-3" on an evaluation
// worker), or "" on a thread it did not start. Sinks may add it to their lines.
std::string_view currentThreadName();

// Names the calling thread: the full name for currentThreadName, and the operating
// system's thread name where it has one (truncated to its 15-byte limit on Linux).
void setCurrentThreadName(std::string name);

}  // namespace geneloom
