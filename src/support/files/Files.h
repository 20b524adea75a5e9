#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File services of the platform, in one place so the rest of the code stays portable.
namespace vesperline::files {

// A failure of a file service, with the platform's message.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole file as bytes (UTF-8 text is checked by its parser). Throws FileError
// with the platform's message ("No such file or directory", "Is a directory", ...).
std::string readFile(const std::filesystem::path& path);

// Writes `content` to `path` (created or truncated), flushes it to the disk. Throws FileError.
void writeFileDurably(const std::filesystem::path& path, std::string_view content);

enum class MoveOutcome { Moved, AtomicUnsupported };

// Moves `from` over `to` as one atomic rename. Answers AtomicUnsupported when the file
// system cannot (across devices, or a file system without it); throws FileError on any
// other failure.
MoveOutcome moveAtomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` over `to` without the atomic guarantee (copy, then remove). Throws FileError.
void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file if it exists; errors are ignored.
void deleteIfExists(const std::filesystem::path& path) noexcept;

// Replaces `path` with `content`: writes `tempPath` (by default the path with ".tmp"
// appended) in the same folder, flushes it, then moves it over the file, atomically
// where the file system can. The temporary file is removed on every path. Throws
// FileError; the old file is then unchanged.
void replaceFile(const std::filesystem::path& path, std::string_view content,
                 std::optional<std::filesystem::path> tempPath = std::nullopt);

// A path with a suffix appended to its file name ("a/b.json" + ".tmp").
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);

// The user's home folder (HOME, or USERPROFILE on Windows).
std::filesystem::path homeFolder();

// The folder that holds per-user configuration: XDG_CONFIG_HOME when it is set to an
// absolute path, else ".config" in the home folder.
std::filesystem::path userConfigFolder();

// The path made absolute (against the working folder) and lexically normal, without a
// trailing separator; no file is touched and links are not resolved.
std::filesystem::path absoluteNormal(const std::filesystem::path& path);

// Whether two paths name the same place as the platform compares paths: exactly on
// Linux and macOS here, ignoring letter case on Windows. No file is touched.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// The value of an environment variable, if set.
std::optional<std::string> environment(const char* name);

}  // namespace vesperline::files
