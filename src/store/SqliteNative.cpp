/*
 * Turns a filesystem path into the name SQLite opens it by, and creates the folder named in the
 * tmpdir setting before connecting. The path runs from connect through fileName and, for long
 * Windows paths, longPathUri and percentEncode. The setting is the shared state: configure writes
 * it and prepare reads it, so configure must come first to have an effect.
 */
#include "store/SqliteNative.h"

#include "model/ThisComputer.h"
#include "support/settings/Settings.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::store::SqliteNative {

namespace {

// Length as the Windows API counts it: UTF-16 code units.
std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0;
  // decodeUtf8 moves i forward, so the loop has no increment. A code point above 0xFFFF needs a
  // surrogate pair and counts 2.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = text::decodeUtf8(s, i);
    units += cp != text::MALFORMED_UTF8 && cp > 0xFFFF ? 2 : 1;
  }
  return units;
}


}  // namespace

bool isWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool configure(const std::filesystem::path& folder) {
  if (auto current = settings::get(TMPDIR_SETTING); current && !text::isBlank(*current)) return false;
  settings::set(TMPDIR_SETTING, std::filesystem::absolute(folder).string());
  return true;
}

bool configure() { return configure(ThisComputer::defaultIdDir() / "native"); }

void prepare() {
  auto folder = settings::get(TMPDIR_SETTING);
  if (!folder || text::isBlank(*folder)) return;
  std::filesystem::create_directories(*folder);
}

Connection connect(const std::filesystem::path& file, const ConnectionProperties& properties) {
  prepare();
  return Connection::open(fileName(file), properties);
}

std::string fileName(const std::filesystem::path& file, bool windows) {
  const std::filesystem::path absolute = std::filesystem::absolute(file);
  const std::string text = absolute.string();
  if (!windows || utf16Length(text) < LONG_PATH_FROM) return text;
  // Normalized first, because Windows does not resolve "." or ".." behind the long-path prefix.
  return longPathUri(absolute.lexically_normal().string());
}

std::string longPathUri(std::string_view path) {
  std::string prefixed;
  // The two longer prefixes are tested first, since they also begin with the two backslashes of a
  // share. "\\srv\x" becomes "\\?\UNC\srv\x".
  if (path.starts_with("\\\\?\\")) {
    prefixed = path;
  } else if (path.starts_with("\\\\.\\")) {
    prefixed = "\\\\?\\" + std::string(path.substr(4));
  } else if (path.starts_with("\\\\")) {
    prefixed = "\\\\?\\UNC\\" + std::string(path.substr(2));
  } else {
    prefixed = "\\\\?\\" + std::string(path);
  }
  // The prefix's "?" becomes "%3F"; left bare, it would start the URI's query.
  return "file:" + percentEncode(prefixed, "._~:-");
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0f];
    }
  }
  return out;
}

}  // namespace vesperline::store::SqliteNative
