#include "store/shared/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/files/Files.h"
#include "support/uuid/Uuid.h"

namespace vesperline::store::shared::PrivateCopy {

std::filesystem::path createUnique(const std::filesystem::path& folder, const std::string& prefix,
                                   const std::string& suffix) {
  std::filesystem::create_directories(folder);
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path candidate = folder / (prefix + uuid::randomV4().substr(24) + suffix);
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

DropFile::~DropFile() {
  if (!file.empty()) files::deleteIfExists(file);
}

bool isRegularFile(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec));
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

bool isIoFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::filesystem::filesystem_error&) {
    return true;
  } catch (const files::FileError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vesperline::store::shared::PrivateCopy
