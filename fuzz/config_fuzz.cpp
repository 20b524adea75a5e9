// Feeds arbitrary bytes to the session config reader. Whatever it accepts must encode
// (nothing it reads is unwritable) and read back to the same config; whatever it refuses
// must be refused with a parse or decode error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzConfig.h"
#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesperline;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = readConfigOrRefusal(text);
  if (!read) return 0;
  const SessionConfig& config = *read;
  const std::string written = config::writeJson(config);
  const auto again = config::readJson<SessionConfig>(written);
  if (!(again == config)) __builtin_trap();
  if (config::writeJson(again) != written) __builtin_trap();
  return 0;
}
