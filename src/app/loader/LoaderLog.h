#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "support/log/Log.h"

// The loader's logger, named "Vesperline". While a load runs on a thread, the warnings
// it logs are also kept in order for the loaded session.
namespace vesperline::loader {

inline constexpr const char* LOADER_LOG = log::PROGRAM_LOGGER;

// A warning that changes what is planned. Besides the logger (whose own level stays as it
// is), the user reads it: one line "Vesperline: warning: <message>." on the command's
// error stream (CommandStreams),
// and the message as a line of the run diagnostics (kept only while a plan or replan run
// collects them, so it reaches that run's result file).
void loaderWarn(const std::string& message);
// The same, for a caller that adds a run-diagnostics line of its own words: logged, kept
// and written on the command's error stream, not added to the run diagnostics.
void loaderWarnOnStandardError(const std::string& message);
// A warning the caller already shows the user in its own words: logged and kept, not
// repeated on the error stream or in the run diagnostics.
void loaderNote(const std::string& message);
void loaderInfo(const std::string& message);

// Keeps every loaderWarn and loaderNote of this thread in `into` while it lives, and
// every loaderWarn in `diagnostics` too when given (the lines it added to the run
// diagnostics); nested scopes: the innermost keeps them.
class WarningScope {
 public:
  explicit WarningScope(std::vector<std::string>& into, std::vector<std::string>* diagnostics = nullptr);
  ~WarningScope();
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;

 private:
  std::vector<std::string>* previous_;
  std::vector<std::string>* previousDiagnostics_;
};

// The running command's output and error streams, for the lines the loader (and the
// services it builds: the forecast cache, the catalogue) writes for the user. The front
// end opens one per command from the command's context; while it lives, this thread's
// lines go there. With none open they are logged and kept, and printed nowhere. Nested
// scopes: the innermost holds.
class CommandStreams {
 public:
  CommandStreams(std::ostream& out, std::ostream& err);
  ~CommandStreams();
  CommandStreams(const CommandStreams&) = delete;
  CommandStreams& operator=(const CommandStreams&) = delete;

  // The innermost scope's streams on this thread, else a stream that drops what it is given.
  static std::ostream& out();
  static std::ostream& err();

 private:
  std::ostream* previousOut_;
  std::ostream* previousErr_;
};

}  // namespace vesperline::loader
