#include "app/loader/LoaderLog.h"

#include <iostream>

#include "app/run/RunDiagnostics.h"
#include "app/configedit/ConfigRoundTrip.h"
#include "support/log/Log.h"

namespace vesperline::loader {

namespace {
thread_local std::vector<std::string>* activeSink = nullptr;
thread_local std::vector<std::string>* activeDiagnostics = nullptr;
}  // namespace

void loaderNote(const std::string& message) {
  log::warn(LOADER_LOG, message);
  if (activeSink) activeSink->push_back(message);
}

void loaderWarnOnStandardError(const std::string& message) {
  loaderNote(message);
  // The warning line adds its own full stop.
  const bool stopped = !message.empty() && message.back() == '.';
  rewrite::ConfigRoundTrip::warn(std::cerr, stopped ? message.substr(0, message.size() - 1) : message);
}

void loaderWarn(const std::string& message) {
  loaderWarnOnStandardError(message);
  outputs::RunDiagnostics::instance().add(message);
  if (activeDiagnostics) activeDiagnostics->push_back(message);
}

void loaderInfo(const std::string& message) { log::info(LOADER_LOG, message); }

WarningScope::WarningScope(std::vector<std::string>& into, std::vector<std::string>* diagnostics)
    : previous_(activeSink), previousDiagnostics_(activeDiagnostics) {
  activeSink = &into;
  activeDiagnostics = diagnostics;
}

WarningScope::~WarningScope() {
  activeSink = previous_;
  activeDiagnostics = previousDiagnostics_;
}

}  // namespace vesperline::loader
