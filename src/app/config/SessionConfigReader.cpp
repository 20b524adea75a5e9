/*
 * Turns config text, or the file holding it, into a SessionConfig or a Refusal in the caller's
 * words. Reading a file ends in the same decoding step as text already in memory, so both word a
 * bad config alike.
 */
#include "app/config/SessionConfigReader.h"

#include "app/config/ConfigJson.h"
#include "support/codec/Codec.h"
#include "support/files/Files.h"

namespace vesperline::config {

std::string notFoundMessage(const std::string& path) { return "Config file not found: " + path; }

Result<SessionConfig> decodeSessionConfig(std::string_view text, const std::string& path, const ConfigReadTexts& texts,
                                          std::optional<json::RepeatedKey>* repeatedKey) {
  try {
    return readJson<SessionConfig>(text, repeatedKey);
  } catch (const json::ParseError& e) {
    return Refusal{texts.notJson(path, e)};
  } catch (const codec::DecodeError& e) {
    return Refusal{texts.notAConfig(path, e)};
  }
}

Result<SessionConfig> readSessionConfig(const std::string& path, const ConfigReadTexts& texts) {
  std::string text;
  // The try covers the reading alone; decoding below maps its own failures.
  try {
    text = files::readInput(path, files::MAX_CONFIG_BYTES);
  } catch (const files::FileError& e) {
    return Refusal{texts.unreadable(path, e)};
  }
  // No `repeatedKey` is passed, so this path does not report repeated keys.
  return decodeSessionConfig(text, path, texts);
}

}  // namespace vesperline::config
