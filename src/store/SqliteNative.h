#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/Sqlite.h"

// The one place where the program meets the SQLite library as a whole: the folder for
// the library's native code (the named setting "org.sqlite.tmpdir"), opening
// connections, and the name by which SQLite is given a file.
//
// The library here is linked from the system, so nothing is unpacked into the native
// folder; the setting and the folder are kept because the self-check and start-up
// report and rely on them.
namespace vesperline::store::SqliteNative {

inline constexpr const char* TMPDIR_SETTING = "org.sqlite.tmpdir";
// From this length (in UTF-16 units, as the Windows API counts) a path is handed to
// SQLite as a long-path URI.
inline constexpr std::size_t LONG_PATH_FROM = 248;
inline constexpr const char* HEX = "0123456789ABCDEF";

// True on Windows builds.
bool isWindows();

// Sets "org.sqlite.tmpdir" to the folder made absolute, unless it is already present and
// not blank; answers whether it set it. The folder is not created here.
bool configure(const std::filesystem::path& folder);
// The default native folder: "native" inside the per-user folder.
bool configure();

// Creates the native folder (and parents) when the setting is present and not blank.
// Throws std::filesystem::filesystem_error.
void prepare();

// `prepare`, then a connection on fileName(file) with URI file names enabled.
Connection connect(const std::filesystem::path& file, const ConnectionProperties& properties = {});

// The text by which SQLite names the file: its absolute path, or on Windows from 248
// characters on the long-path URI of its absolute, normalized path.
std::string fileName(const std::filesystem::path& file, bool windows = isWindows());

// Each byte of the text as itself when it is an ASCII letter or digit or one of `keep`,
// else "%" and its two HEX digits.
std::string percentEncode(std::string_view text, std::string_view keep);

// The "file:" URI of a Windows path carrying the long-path prefix ("\\?\", or "\\?\UNC\"
// for a share), every byte but A-Z a-z 0-9 and "._~:-" percent-encoded.
std::string longPathUri(std::string_view path);

}  // namespace vesperline::store::SqliteNative
