#pragma once

#include <string>
#include <string_view>

#include "support/codec/Codec.h"
#include "support/json/Json.h"

// The one relaxed reading that both forecast services' replies get: keys the records do
// not know are skipped, a text value may stand without quotes (a bare number reads as
// its digits) and a number may stand in quotes. Every type rule of the records still
// holds: a fraction in an integer, a number out of range or a non-finite one fails the
// whole reply with the reader's error.
namespace vesperline::forecast::lenientJson {

inline constexpr codec::DecodeOptions DECODE{.quotedNumbers = true, .bareStrings = true};

template <class T>
T read(std::string_view text) {
  return codec::decode<T>(json::parse(text, {.lenient = true}), DECODE);
}

template <class T>
std::string write(const T& value) {
  return json::writeCompact(codec::encode(value));
}

}  // namespace vesperline::forecast::lenientJson
