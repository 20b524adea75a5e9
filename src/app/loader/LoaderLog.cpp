#include "app/loader/LoaderLog.h"

#include "support/log/Log.h"

namespace vesperline::loader {

namespace {
thread_local std::vector<std::string>* activeSink = nullptr;
}  // namespace

void loaderWarn(const std::string& message) {
  log::warn(LOADER_LOG, message);
  if (activeSink) activeSink->push_back(message);
}

void loaderInfo(const std::string& message) { log::info(LOADER_LOG, message); }

WarningScope::WarningScope(std::vector<std::string>& into) : previous_(activeSink) { activeSink = &into; }

WarningScope::~WarningScope() { activeSink = previous_; }

}  // namespace vesperline::loader
