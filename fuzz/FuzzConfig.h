#pragma once

#include <optional>
#include <string_view>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfig.h"

// The session config the reader makes of the bytes, or nothing when it refuses them with a
// parse or decode error (a refusal is a correct answer to arbitrary bytes; anything else
// it throws is a fault the fuzzer must see).
inline std::optional<vesperline::SessionConfig> readConfigOrRefusal(std::string_view text) {
  using namespace vesperline;
  try {
    return config::readJson<SessionConfig>(text);
  } catch (const json::ParseError&) {
    return std::nullopt;
  } catch (const codec::DecodeError&) {
    return std::nullopt;
  }
}
