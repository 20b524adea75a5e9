#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// File services of the platform, in one place so the rest of the code stays portable.
namespace vesperline::files {

// A failure of a file service, with the platform's message.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder that does not exist; the message is the path.
class NoSuchFileError : public FileError {
 public:
  using FileError::FileError;
};

// A file larger than its reader accepts: not a failure of the file system, so a caller
// that waits out busy files refuses it instead.
class FileTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name refused unread by `readFile`: a device, a FIFO or a socket, or a file larger than
// its reader's bound. Nothing failed in the file system, so a reader that falls back on a
// file it cannot use may treat it as one; a folder or a denied access is a plain FileError.
class NotAnInputError : public FileError {
 public:
  using FileError::FileError;
};

// Appends `line` and a line feed to the end of a file in one write, opening it in append
// mode and creating it when missing (its folder is not created). When the file's last
// byte is not a line feed, one is written first, so a line torn by an interrupted write
// is closed before the new one. A symbolic link at the path, or anything but a regular
// file, is refused and never followed. Throws FileError (NoSuchFileError with the path
// when the folder is missing).
void appendLine(const std::filesystem::path& path, std::string_view line);

// The most a local input may hold. No real input comes near: a session config of 20,000
// targets is about 25 MB, and a side file or a cache holds what one HTTP reply may (64
// MiB). A bound keeps a device or a runaway file from being read until memory runs out.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = std::uintmax_t{512} << 20;
inline constexpr std::uintmax_t MAX_INPUT_BYTES = std::uintmax_t{64} << 20;

// Reads the whole file as bytes (UTF-8 text is checked by its parser). Only a regular file
// is read: the name is opened without blocking (a FIFO never hangs the open) and anything
// else (a FIFO, a device, a folder, a socket) is refused unread, as is a file of more than
// `maxBytes`. Throws FileError with the platform's message ("No such file or directory",
// "Is a directory", ...), or NotAnInputError with the reason ("not a regular file ...",
// "larger than ..."); the message never repeats the path.
std::string readFile(const std::filesystem::path& path, std::uintmax_t maxBytes = MAX_INPUT_BYTES);

// Writes `content` to `path` (created or truncated), flushes it to the disk. Writes in
// place: for files the program owns (probes, fresh copies), never to replace a file the
// user keeps, which goes through replaceFile. Throws FileError.
void writeFileDurably(const std::filesystem::path& path, std::string_view content);

// How much of a source copyRegularFile copies, decided once the source is open and before
// anything is written: given its first `headBytes` bytes (fewer when it is shorter) and
// its size, the number of bytes to copy from its start (a file that holds fewer is
// copied whole). It throws to refuse the file unread. Without one, the whole file.
struct CopyLength {
  std::size_t headBytes = 0;
  std::function<std::uintmax_t(std::string_view head, std::uintmax_t size)> bytesToCopy;
};

// Copies `from` over `to` (created or truncated, private to this user) and flushes it.
// The source is opened without following a symbolic link and must be a regular file, so
// a link planted in a folder others write never makes us read a file outside it; the
// target is never written through a link either. Throws NoSuchFileError (the path) when
// the source is missing, FileError for any other failure. The copy goes in bounded chunks
// (a sparse file costs no memory); a source of more than maxBytes is refused with
// FileTooLargeError before anything is written, and so is one that grows past it.
void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::uintmax_t maxBytes = UINTMAX_MAX, const CopyLength& length = {});

enum class MoveOutcome { MOVED, ATOMIC_UNSUPPORTED };

// Moves `from` over `to` as one atomic rename. Answers ATOMIC_UNSUPPORTED when the file
// system cannot (across devices, or a file system without it); throws FileError on any
// other failure.
MoveOutcome moveAtomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` over `to` where one rename cannot (across devices): copies it to a temp
// file of our own beside `to`, flushes it, renames that over `to` and removes `from`,
// so `to` is never written in place. Throws FileError; `to` is then unchanged.
void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file if it exists; errors are ignored.
void deleteIfExists(const std::filesystem::path& path) noexcept;

// Whether something stands at `path`, following a symbolic link to its target; a path
// that cannot be examined counts as missing.
bool present(const std::filesystem::path& path) noexcept;
// Whether a name stands at `path` itself: a symbolic link counts, dangling or not.
bool namePresent(const std::filesystem::path& path) noexcept;

// The permissions of a file `replaceFile` creates where none stood (an existing file
// keeps its own): SHARED is 0644 less the process's umask, PRIVATE 0600 for a file that
// may hold a secret such as an API key.
enum class NewFile { SHARED, PRIVATE };

// Replaces `path` with `content`: writes a temp file of a unique name in the same folder
// (created exclusively, never through a link), flushes it, then renames it over the
// file, atomically where the file system can. The new file keeps the old one's
// permissions and, for root, its owner. A `path` that is a symbolic link stays one: the
// file it points to is replaced. Throws FileError; the old file is then unchanged.
//
// The temp is named "<file name>.<16 hex digits>.<host tag>-<process id>.tmp" (or
// "<tempPrefix>" in place of "<file name>." when a prefix is given): the host tag (8 hex
// digits of the host name and the machine's id) tells computers apart where a shared
// folder is written from several, also when a per-user folder was copied from one to
// another. Its writer holds an exclusive lock on it until it is renamed or removed.
// Before writing, the temps of the same file that a killed writer left are removed:
// this computer's once their process is gone, another computer's (and those of a
// version that wrote no host tag) only once they are an hour old, since a lock may not
// reach across computers and a live writer elsewhere cannot be told from a dead one. A
// temp whose lock is held is never touched, nor anything but a regular file, nor any
// name but those. `createWhole` and `moveReplacing` make and clear their temps the same
// way.
void replaceFile(const std::filesystem::path& path, std::string_view content, NewFile newFile = NewFile::SHARED,
                 std::string_view tempPrefix = {});

// The tag this computer writes into the names of its temps (8 hex digits of its host
// name and machine id).
const std::string& hostTag();

// What a reader saw of a file: which file it was (device and inode), its size and
// modification time, and its bytes.
struct FileSeen {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::string bytes;
};

// The file at `path` changed since it was read: another writer renamed a file over it or
// wrote it in place.
class FileChangedError : public FileError {
 public:
  using FileError::FileError;
};

// Replaces `path` as `replaceFile` does, but only while it still is the file `seen`
// describes: just before the rename, the path must name the same file with the same size,
// modification time and bytes, else FileChangedError and nothing is replaced. A lock
// cannot be trusted where several computers write one folder, or where another program
// saves without one: this leaves another writer only the moment between that check and
// the rename. The sweep also removes "<file name>.tmp" when no writer holds its lock: the
// fixed name under which an earlier rewrite of the file wrote its temp.
void replaceUnchanged(const std::filesystem::path& path, std::string_view content, const FileSeen& seen);

enum class CreateOutcome { CREATED, ALREADY_EXISTS };

// Creates `path` whole, or not at all, and only where nothing stands yet: writes the
// content to a temp file "<tempPrefix><random>.tmp" in the same folder, flushes it and
// hard-links it to `path`, so that of racing creators exactly one wins and no reader sees
// a half-written file. The temp is removed on every path. ALREADY_EXISTS when something
// stands at `path`; throws FileError for any other failure (a file system without hard
// links included).
CreateOutcome createWhole(const std::filesystem::path& path, std::string_view content, std::string_view tempPrefix);

// An exclusive advisory lock on the file a path names (links followed), between
// processes and between holders in one process; released when the object goes, and by
// the system when the process ends, however it ends. Sound when the file is replaced by
// renaming another file over it: the lock is taken on the file the path names once the
// lock is held, and `follow` moves it to a file that replaced it since. On a file system
// that keeps no locks the file is held without one (`locked`).
class FileLock {
 public:
  // Locks the file at `path`, waiting up to `wait` while another holder has it; none when
  // the wait ran out. Throws NoSuchFileError (the path) when nothing stands there,
  // FileError (the platform's message) when it cannot be opened for reading.
  static std::optional<FileLock> lock(const std::filesystem::path& path, std::chrono::milliseconds wait);

  // Whether the lock is held on the file the path names now: when another program
  // renamed a file over it since, the lock is taken on that one (waiting up to `wait`),
  // false when the wait ran out; throws as `lock` does.
  bool follow(std::chrono::milliseconds wait);

  // The whole content of the locked file, read through the lock's own handle, as
  // `readFile` reads (a regular file of at most `maxBytes`). Throws FileError.
  std::string read(std::uintmax_t maxBytes = MAX_CONFIG_BYTES) const;
  // The same, with which file it was and its size and time as the bytes were read, for
  // `replaceUnchanged`.
  FileSeen readSeen(std::uintmax_t maxBytes = MAX_CONFIG_BYTES) const;

  const std::filesystem::path& path() const { return path_; }
  // False where the file system keeps no locks (a network share without a lock service,
  // some FUSE mounts): the file is then held open without one.
  bool locked() const { return locked_; }

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::filesystem::path path, int fd, bool locked) : path_(std::move(path)), fd_(fd), locked_(locked) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool locked_ = true;
};

// A path with a suffix appended to its file name ("a/b.json" + ".tmp").
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);

// The two paths name the same file by Windows rules: '/' and '\' alike, runs of
// separators as one (except the two that open a network path), a trailing separator
// ignored, letters compared without regard to case. Pure: nothing is looked up on disk.
bool sameWindowsPath(std::string_view a, std::string_view b);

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
