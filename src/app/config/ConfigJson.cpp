/*
 * Holds the settings for reading and writing the config and passes text to and from the JSON
 * library.
 */
#include "app/config/ConfigJson.h"

namespace vesperline::config {

const codec::DecodeOptions& readOptions() {
  static const codec::DecodeOptions o{.quotedBooleans = true, .quotedNumbers = true, .bareStrings = true};
  return o;
}

const codec::EncodeOptions& writeOptions() {
  static const codec::EncodeOptions o{.writeDefaults = true};
  return o;
}

json::Value readTree(std::string_view text, std::optional<json::RepeatedKey>* repeatedKey) {
  // Lenient here concerns syntax alone; quoted numbers and booleans are accepted later, when the
  // tree is decoded with readOptions.
  return json::parse(text, {.lenient = true, .repeatedKey = repeatedKey});
}

std::string writeJson(const json::Value& tree) { return json::writePretty(tree); }

}  // namespace vesperline::config
