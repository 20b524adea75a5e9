#pragma once

#include <string>
#include <string_view>

#include "app/config/ConfigJson.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"

namespace vesperline::testing {

// Decodes one record with the config reader's settings.
template <class T>
T readConfigJson(std::string_view text) {
  return config::readJson<T>(text);
}

// The record as one compact line, written with or without defaults.
template <class T>
std::string compactOf(const T& record, bool writeDefaults) {
  return json::writeCompact(codec::encode(record, {.writeDefaults = writeDefaults}));
}

// The message of the decoding error `text` raises for T, or "" when it decodes.
template <class T>
std::string decodeErrorOf(std::string_view text) {
  try {
    config::readJson<T>(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vesperline::testing
