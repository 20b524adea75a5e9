#include "store/shared/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "store/Fallback.h"
#include "store/shared/SharedErrors.h"
#include "support/files/Files.h"
#include "support/platform/Platform.h"
#include "support/uuid/Uuid.h"

namespace vesperline::store::shared::PrivateCopy {

std::filesystem::path createUnique(const std::filesystem::path& folder, const std::string& prefix,
                                   const std::string& suffix) {
  std::filesystem::create_directories(folder);
  for (int attempt = 0;; ++attempt) {
    // The writer's process id goes into the name, so that a copy left by a killed process
    // is known for a leftover (sweepLeftovers).
    const std::filesystem::path candidate =
        folder / (prefix + uuid::randomV4().substr(24) + "." + std::to_string(platform::processId()) + suffix);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    const int error = errno;  // before anything below can change it
    if (error != EEXIST || attempt >= 16) {
      throw std::filesystem::filesystem_error("cannot create", candidate, std::error_code(error, std::generic_category()));
    }
  }
}

namespace {

// A name createUnique gives: "." first, one of the suffixes last.
std::optional<std::string> stemOfTemporary(const std::string& name) {
  if (!name.starts_with(".")) return std::nullopt;
  for (const char* suffix : {".incoming", ".db"}) {
    const std::string_view s(suffix);
    if (name.ends_with(s) && (s != ".db" || name.starts_with(".copy-"))) return name.substr(0, name.size() - s.size());
  }
  return std::nullopt;
}

// Whether the process that made the temporary file is gone: the id in its name no longer
// runs; a name from before ids were written is taken for gone once it is an hour old.
bool writerGone(const std::filesystem::path& file, const std::string& stem) {
  const auto dot = stem.rfind('.');
  const std::string id = dot == std::string::npos ? std::string() : stem.substr(dot + 1);
  if (!id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos) {
    return !platform::processRunning(std::stoll(id));
  }
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(file, ec);
  return !ec && std::filesystem::file_time_type::clock::now() - modified > std::chrono::hours(1);
}

}  // namespace

void sweepLeftovers(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto stem = stemOfTemporary(name);
    if (!stem || !isRegularFile(it->path()) || !writerGone(it->path(), *stem)) continue;
    files::deleteIfExists(it->path());
  }
}

DropFile::~DropFile() {
  if (!file.empty()) files::deleteIfExists(file);
}

bool isRegularFile(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec));
}

std::optional<std::string> notAFile(const std::filesystem::path& path) {
  std::error_code ec;
  switch (std::filesystem::symlink_status(path, ec).type()) {
    case std::filesystem::file_type::symlink:
      return "a symbolic link";
    case std::filesystem::file_type::fifo:
      return "a named pipe";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::directory:
      return "a folder";
    default:
      return std::nullopt;
  }
}

bool isMissingFile(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::filesystem::filesystem_error& e) {
    return e.code() == std::errc::no_such_file_or_directory;
  } catch (const files::NoSuchFileError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isRefusedForSize(const std::exception_ptr& failure) {
  return failureIs<files::FileTooLargeError>(failure) || failureIs<StoreFileSizeError>(failure);
}

bool isIoFailure(const std::exception_ptr& failure) {
  return failureIs<std::filesystem::filesystem_error>(failure) || failureIs<files::FileError>(failure);
}

}  // namespace vesperline::store::shared::PrivateCopy
