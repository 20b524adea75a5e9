/*
 * Hands the library's log lines to the logger named by their tag, at the same level. Two atomics
 * shared by both entry points hold whether a sink was installed and the lowest level asked for.
 */
#include "optimizer/GeneloomLog.h"

#include <atomic>
#include <string>

#include "geneloom/Log.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {

namespace {

std::atomic<bool> connected{false};
std::atomic<geneloom::LogLevel> minimum{geneloom::LogLevel::INFO};

void install() {
  geneloom::setLogSink(
      [](geneloom::LogLevel level, std::string_view tag, std::string_view message) {
        const std::string name(tag);
        switch (level) {
          case geneloom::LogLevel::DEBUG: log::debug(name, message); break;
          case geneloom::LogLevel::INFO: log::info(name, message); break;
          case geneloom::LogLevel::ERROR: log::error(name, message); break;
        }
      },
      minimum.load());
}

}  // namespace

void connectGeneloomLog() {
  // The exchange lets just one of several simultaneous callers install.
  if (connected.exchange(true)) return;
  install();
}

void setMinSeverityWarn() {
  // The library has no warning level of its own: from warning up leaves its errors.
  minimum.store(geneloom::LogLevel::ERROR);
  // Marks the sink as connected, so a later connectGeneloomLog cannot reinstall it.
  connected.store(true);
  install();
}

}  // namespace vesperline::optimizer
