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
//
// Reading. The program's own files are read through readFile, what a user names (the
// config, the side files, the horizon) through readInput, and the config a rewrite holds
// through FileLock::read, each up to a bound: MAX_CONFIG_BYTES for a session config
// wherever it is read, the shared store's MAX_STORE_FILE_BYTES for store files,
// MAX_INPUT_BYTES for side files and caches. A name is opened without blocking, and a
// regular file past its bound is refused unread. readInput reads a pipe, a FIFO or a
// device to its end, refuses one that gives more than its bound (at most
// MAX_STREAM_BYTES) or nothing for STREAM_SILENCE_LIMIT, and reads it once per process,
// so a config named as <(…) reads the same in every reader. readFile and the rewrite's
// locked read, which goes on to replace the file, take only a regular file: a FIFO
// planted among the program's own files must not stall a run. What a refused input
// means is its caller's: a config is refused with its name, a side file that is there
// but cannot be read ends the command, the horizon's reader warns and falls back, a
// cache is given up as one that does not parse.
//
// Writing. Files are replaced whole (replaceFile, createWhole, moveReplacing), and a
// file other writers may change is replaced only while it is still the file that was
// read (replaceUnchanged); both follow the protocol ReplaceProtocol.h describes.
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

// A name refused for what it holds: a file or a stream past its reader's bound, a stream
// that gives nothing, or a stream named where only a regular file will do (the program's
// own files, the config an edit replaces). A folder or a denied access is a plain
// FileError.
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

// A stream cannot be measured before it is read, and is held in memory as it comes: it is
// read up to this bound even where a file may be larger (a config of 64 MiB is more than
// twice the largest a user keeps), so a runaway one is refused before it costs more.
inline constexpr std::uintmax_t MAX_STREAM_BYTES = MAX_INPUT_BYTES;

// How long a stream may give nothing before its reader gives it up: a pipe from a
// program that makes a config (`<(jq ...)`) gives its first bytes in well under a
// second; a FIFO no one writes to, or a terminal, would give nothing for ever.
inline constexpr std::chrono::milliseconds STREAM_SILENCE_LIMIT{30'000};

// Reads the whole file as bytes (UTF-8 text is checked by its parser): one of the
// program's own files (a cache, an identity file, a store's stamp, a forecast history),
// where a FIFO or a device is only ever what someone planted. Only a regular file is read:
// the name is opened without blocking (a FIFO never hangs the open), anything else (a
// FIFO, a device, a folder, a socket) is refused unread, as is a file of more than
// `maxBytes`. Throws FileError with the platform's message ("No such file or directory",
// "Is a directory", ...), or NotAnInputError with the reason ("not a regular file ...",
// "larger than ..."); the message never repeats the path.
std::string readFile(const std::filesystem::path& path, std::uintmax_t maxBytes = MAX_INPUT_BYTES);

// Reads a file the user names (the session config, a side file, a horizon) as readFile
// does, but a stream too: a FIFO, a pipe such as `<(...)` or /dev/stdin, or a device is read
// until it ends, so /dev/null reads as empty, and refused once it gives more than
// `maxBytes` or MAX_STREAM_BYTES (/dev/zero), or nothing for `silence`. A stream gives its
// bytes once: the same stream named again in this process reads as it read the first
// time. Throws as readFile does ("a stream that gave nothing for 30 seconds; ..." for a
// silent one).
std::string readInput(const std::filesystem::path& path, std::uintmax_t maxBytes = MAX_INPUT_BYTES,
                      std::chrono::milliseconds silence = STREAM_SILENCE_LIMIT);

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

// The first `bytes` bytes of a regular file (fewer when it is shorter), opened as
// copyRegularFile opens its source: never through a symbolic link, never waiting on a
// named pipe. Throws NoSuchFileError (the path) when it is missing, FileError otherwise.
std::string readHead(const std::filesystem::path& path, std::size_t bytes);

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
// The temp's name, its lock, and the sweep of the temps that killed writers left before
// each write are the replace protocol's (support/files/ReplaceProtocol.h). A `tempPrefix`
// names the temps after it instead of after the file. `createWhole` and `moveReplacing`
// make and clear their temps the same way.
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
// wrote it in place. Nothing was replaced.
class FileChangedError : public FileError {
 public:
  using FileError::FileError;
};

// Who holds the claim on the version of a file that a checked replace read, as the claim
// says it: its file, its writer, its age, and from when on it counts as left behind.
struct ClaimHolder {
  std::filesystem::path claim;
  std::string computer;        // the writer's host tag; empty when the claim names none
  bool thisComputer = false;
  std::int64_t processId = 0;  // 0 when the claim names no writer
  std::string namesNoWriter;   // why it names none ("it is empty", ...)
  // Its age on the folder's clock (from its stamp to that of a file this writer has just
  // written there); 0 for a stamp later than that, which counts as made now.
  std::int64_t ageSec = 0;
  bool stampedInFuture = false;
  // Such a stamp that could not be made the folder's now (another user's claim): why, and
  // how far ahead of the folder's clock it stays; the bound then runs from that stamp.
  std::string restampFailure;
  std::int64_t aheadSec = 0;
  std::int64_t heldUntilEpochSec = 0;  // on this computer's clock
};

// Another writer holds the claim on the version that was read: nothing was replaced.
class VersionClaimedError : public FileError {
 public:
  explicit VersionClaimedError(ClaimHolder holder);
  const ClaimHolder& holder() const { return holder_; }

 private:
  ClaimHolder holder_;
};

// A checked replace swapped its file in and found that it had displaced a save another
// program made meanwhile, and could not leave the file as that program saved it: the
// displaced save is kept under a name of its own, and the error says what each name holds.
class SaveKeptError : public FileError {
 public:
  // What the replaced name holds now.
  enum class Holds {
    NEW_CONTENT,   // the content the replace wrote (putting the save back failed)
    EARLIER_SAVE,  // a save made before the kept one (another landed while it was put back)
    NOT_KNOWN,
  };
  SaveKeptError(std::filesystem::path kept, bool underTempName, Holds holds, std::string putBackFailure);
  // Where the displaced save is; `underTempName`: it could not be given its kept name and
  // stands under a temp's name, which the next write of the file sweeps away.
  const std::filesystem::path& kept() const { return kept_; }
  bool underTempName() const { return underTempName_; }
  Holds holds() const { return holds_; }
  // The platform's message when putting the save back failed; empty when it was put back.
  const std::string& putBackFailure() const { return putBackFailure_; }

 private:
  std::filesystem::path kept_;
  bool underTempName_;
  Holds holds_;
  std::string putBackFailure_;
};

// Replaces `path` as `replaceFile` does, but only while it still is the file `seen`
// describes: just before the rename, the path must name the same file with the same size,
// modification time and bytes, else FileChangedError and nothing is replaced. Among
// writers that check, one claim per version lets one through (VersionClaimedError for the
// others); where the file system can swap two names, the new file is swapped in, and a
// save another program made after the check is put back (SaveKeptError where that fails).
// The protocol is in support/files/ReplaceProtocol.h.
void replaceUnchanged(const std::filesystem::path& path, std::string_view content, const FileSeen& seen);

enum class CreateOutcome { CREATED, ALREADY_EXISTS };

// Creates `path` whole, or not at all, and only where nothing stands yet: writes the
// content to a temp of the replace protocol in the same folder (named after `tempPrefix`,
// with this writer in its name; its making sweeps the temps of that prefix that killed
// writers left), flushes it and hard-links it to `path`, so that of racing creators exactly one
// wins and no reader sees a half-written file. The temp is removed on every path but a
// kill, which leaves it for a later sweep. ALREADY_EXISTS when something stands at
// `path`; throws FileError for any other failure (a file system without hard links
// included).
CreateOutcome createWhole(const std::filesystem::path& path, std::string_view content, std::string_view tempPrefix);

// The file a write to `path` lands on: every symbolic link followed to where it leads,
// dangling ones included (a write through a dangling link creates its target), made
// absolute and normal, with the links of the folders that exist resolved. Throws
// FileError for a loop of links.
std::filesystem::path resolvedTarget(const std::filesystem::path& path);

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

  // The whole content of the locked file, read through the lock's own handle: a regular
  // file of at most `maxBytes`, since the holder goes on to replace it (a stream or a
  // device is a NotAnInputError). Throws FileError.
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

// The longest file name, in bytes, that the folder's file system takes (NAME_MAX as
// pathconf gives it; 255 where it does not say).
std::size_t nameLimitOf(const std::filesystem::path& folder);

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
