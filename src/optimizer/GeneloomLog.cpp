#include "optimizer/GeneloomLog.h"

#include <atomic>
#include <spdlog/spdlog.h>
#include <string>

#include "geneloom/Log.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {

namespace {

std::atomic<bool> connected{false};
std::atomic<geneloom::LogLevel> minimum{geneloom::LogLevel::Info};

void install() {
  geneloom::setLogSink(
      [](geneloom::LogLevel level, std::string_view tag, std::string_view message) {
        const auto logger = log::logger(std::string(tag));
        switch (level) {
          case geneloom::LogLevel::Debug: logger->debug(message); break;
          case geneloom::LogLevel::Info: logger->info(message); break;
          case geneloom::LogLevel::Error: logger->error(message); break;
        }
      },
      minimum.load());
}

}  // namespace

void connectGeneloomLog() {
  if (connected.exchange(true)) return;
  install();
}

void setMinSeverityWarn() {
  // The library has no warning level of its own: from warning up leaves its errors.
  minimum.store(geneloom::LogLevel::Error);
  connected.store(true);
  install();
}

}  // namespace vesperline::optimizer
