#include "optimizer/GeneloomLog.h"

#include <atomic>
#include <spdlog/spdlog.h>
#include <string>

#include "geneloom/Log.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {

void connectGeneloomLog() {
  static std::atomic<bool> connected{false};
  if (connected.exchange(true)) return;
  geneloom::setLogSink(
      [](geneloom::LogLevel level, std::string_view tag, std::string_view message) {
        const auto logger = log::logger(std::string(tag));
        switch (level) {
          case geneloom::LogLevel::Debug: logger->debug(message); break;
          case geneloom::LogLevel::Info: logger->info(message); break;
          case geneloom::LogLevel::Error: logger->error(message); break;
        }
      },
      geneloom::LogLevel::Info);
}

}  // namespace vesperline::optimizer
