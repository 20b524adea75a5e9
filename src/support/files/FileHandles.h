#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/files/Files.h"

// The open-file helpers the file services of this folder share. Only the files of
// support/files include this header: the rest of the code goes through Files.h.
namespace vesperline::files {

// The platform's text for an error number ("No such file or directory").
std::string platformMessage(int err);

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Flushes the folder that holds `path`, so that a rename in it lasts; best effort.
void syncFolderOf(const std::filesystem::path& path);

// Whether the open file and the name are one file; `followLinks` looks through a link
// at the name.
bool sameFileAs(int fd, const std::filesystem::path& path, bool followLinks);

// What a reader notes of a file beside its bytes, and whether a file still is as noted.
std::int64_t modifiedNs(const struct stat& st);
bool sameState(const struct stat& st, const FileSeen& seen);
FileSeen stateOf(const struct stat& st);

// What a reader takes besides a regular file.
enum class Streams {
  READ,    // a FIFO, a pipe or a device is read to its end, as a file is
  REFUSE,  // only a regular file is read (a name the caller goes on to replace)
};

// The whole content of an open file of at most `maxBytes` (a folder is refused with the
// platform's "Is a directory"). A regular file past the bound is refused before it is
// read; a stream is read until it ends, refused once it gives more than the bound (at
// most MAX_STREAM_BYTES) or nothing for `silence` (the descriptor must be non-blocking).
// Throws FileError, or NotAnInputError for a name refused for what it is.
std::string readOpen(const Fd& fd, std::uintmax_t maxBytes, Streams streams,
                     std::chrono::milliseconds silence = STREAM_SILENCE_LIMIT);

}  // namespace vesperline::files
