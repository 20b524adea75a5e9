// Feeds arbitrary bytes to the config rewrite's round trip. Whatever the config reader
// accepts must come out as valid JSON that reads back to the config in its stored form,
// and a second pass over that output must give the same text (unknown members are laid
// over in place, never duplicated or moved).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "FuzzConfig.h"
#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesperline;
  using configedit::ConfigRoundTrip;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = readConfigOrRefusal(text);
  if (!read) return 0;
  const SessionConfig& config = *read;
  std::ostringstream warnings;
  const std::string once = ConfigRoundTrip::encode(config, ConfigRoundTrip::parseOriginal(text, warnings));
  const SessionConfig reread = config::readJson<SessionConfig>(json::writePretty(json::parse(once)));
  if (!(reread == ConfigRoundTrip::storedForm(config))) __builtin_trap();
  const std::string twice = ConfigRoundTrip::encode(reread, ConfigRoundTrip::parseOriginal(once, warnings));
  if (twice != once) __builtin_trap();
  return 0;
}
