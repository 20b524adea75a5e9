#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/codec/Codec.h"
#include "support/json/Json.h"

// The one reader and the one writer setting of the session config, shared by every
// command that reads the config and by the config rewrite.
namespace vesperline::config {

// Reader: lenient syntax (unquoted keys and string values), booleans written as the
// quoted text "true" or "false", a number or boolean token read as its text where a
// string belongs, and a number written in quotes read as that number. Quoted numbers
// are accepted because hand-edited and older files hold them (an exposure of "300"),
// and the round trip of the rewrite pairs such rows with the numbers it writes.
// Unknown keys are skipped at every level; NaN and infinities are never read.
const codec::DecodeOptions& readOptions();
// Writer: every key written with defaults, absent values as null (the present-only
// keys of each record excepted).
const codec::EncodeOptions& writeOptions();

// The text as a JSON tree, lenient syntax allowed. Throws json::ParseError (with line
// and column only, never a fragment of the text); malformed UTF-8 is such an error.
// `repeatedKey`, when given, receives the first key an object of the text repeats.
json::Value readTree(std::string_view text, std::optional<json::RepeatedKey>* repeatedKey = nullptr);

// The text decoded as one record. Throws json::ParseError or codec::DecodeError.
template <class T>
T readJson(std::string_view text, std::optional<json::RepeatedKey>* repeatedKey = nullptr) {
  return codec::decode<T>(readTree(text, repeatedKey), readOptions());
}

// The tree pretty-printed: four spaces per level, LF, no line break after the last brace.
std::string writeJson(const json::Value& tree);

// The record encoded with defaults and pretty-printed. Throws codec::EncodeError for a
// number that is not finite.
template <class T>
std::string writeJson(const T& record) {
  return writeJson(codec::encode(record, writeOptions()));
}

}  // namespace vesperline::config
