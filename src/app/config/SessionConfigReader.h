#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/Refusal.h"
#include "app/config/SessionConfig.h"
#include "support/json/Json.h"

// The one reader of the session config every command uses. It turns the three failures a
// config the user gave can cause (a file that cannot be read, text that is not JSON, JSON
// that is not a session config) into the command's own refusal and lets every other
// failure pass: a broken check is no unreadable config.
namespace vesperline::config {

// A command's own words for each of the three, given the path as the user wrote it and
// the failure; its texts are fixed, so each command passes its own.
struct ConfigReadTexts {
  using Text = std::function<std::string(const std::string& path, const std::exception& failure)>;
  Text unreadable;  // files::FileError, files::NoSuchFileError among them
  Text notJson;     // json::ParseError
  Text notAConfig;  // codec::DecodeError

  // The same words for all three.
  static ConfigReadTexts allAs(const Text& text) { return ConfigReadTexts{text, text, text}; }
};

// "Config file not found: <path>": every command's words for a config path where nothing
// stands.
std::string notFoundMessage(const std::string& path);

// The config's text decoded. `repeatedKey`, when given, receives the first key an object
// of the text repeats.
Result<SessionConfig> decodeSessionConfig(std::string_view text, const std::string& path, const ConfigReadTexts& texts,
                                          std::optional<json::RepeatedKey>* repeatedKey = nullptr);

// The file read (files::readInput: a file of at most files::MAX_CONFIG_BYTES, or a pipe)
// and decoded.
Result<SessionConfig> readSessionConfig(const std::string& path, const ConfigReadTexts& texts);

}  // namespace vesperline::config
