#pragma once

#include <string>
#include <vector>

#include "support/log/Log.h"

// The loader's logger, named "Vesperline". While a load runs on a thread, the warnings
// it logs are also kept in order for the loaded session.
namespace vesperline::loader {

inline constexpr const char* LOADER_LOG = log::PROGRAM_LOGGER;

// A warning that changes what is planned. Besides the logger (whose own level stays as it
// is), the user reads it: one line "Vesperline: warning: <message>." on standard error,
// and the message as a line of the run diagnostics (kept only while a plan or replan run
// collects them, so it reaches that run's result file).
void loaderWarn(const std::string& message);
// The same, for a caller that adds a run-diagnostics line of its own words: logged, kept
// and written on standard error, not added to the run diagnostics.
void loaderWarnOnStandardError(const std::string& message);
// A warning the caller already shows the user in its own words: logged and kept, not
// repeated on standard error or in the run diagnostics.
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

}  // namespace vesperline::loader
