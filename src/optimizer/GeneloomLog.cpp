#include "optimizer/GeneloomLog.h"

#include <atomic>
#include <string>

#include "geneloom/Log.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {

void connectGeneloomLog() {
  static std::atomic<bool> connected{false};
  if (connected.exchange(true)) return;
  geneloom::setLogSink(
      [](geneloom::LogLevel level, std::string_view tag, std::string_view message) {
        const std::string name(tag);
        switch (level) {
          case geneloom::LogLevel::DEBUG: log::debug(name, message); break;
          case geneloom::LogLevel::INFO: log::info(name, message); break;
          case geneloom::LogLevel::ERROR: log::error(name, message); break;
        }
      },
      geneloom::LogLevel::INFO);
}

}  // namespace vesperline::optimizer
