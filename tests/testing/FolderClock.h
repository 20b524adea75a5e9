#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

// A folder's own clock, as the program reads it: the time stamp its file system gives a
// file written there now. A test stamps a leftover by it, never by this computer's clock,
// which need not agree (a faked clock, or a share whose server stamps the files; the
// program never compares the two).
namespace vesperline::testing {

// The folder's now, in seconds since the epoch, read off a file written there and removed.
inline std::int64_t folderNowSec(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / ".folder-clock-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write in " + folder.string());
  struct stat st {};
  const int r = ::fstat(fd, &st);
  ::close(fd);
  ::unlink(probe.c_str());
  if (r != 0) throw std::runtime_error("cannot stat a file in " + folder.string());
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Stamps the file at `path` itself (a link is not followed) `ageSec` seconds before its
// folder's now; a negative age lies that far after it.
inline void stampAgo(const std::filesystem::path& path, std::int64_t ageSec) {
  const std::int64_t at = folderNowSec(path.parent_path()) - ageSec;
  const struct timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot stamp " + path.string());
  }
}

}  // namespace vesperline::testing
