// Feeds arbitrary bytes to both JSON readers and writes back what they accept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool lenient : {false, true}) {
    try {
      auto v = vesperline::json::parse(text, {.lenient = lenient});
      auto again = vesperline::json::parse(vesperline::json::writePretty(v));
      if (!(again == v)) __builtin_trap();  // what we write must read back to the same tree
    } catch (const vesperline::json::ParseError&) {
    }
  }
  return 0;
}
