#include "store/shared/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "store/Fallback.h"
#include "store/shared/SharedErrors.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"

namespace vesperline::store::shared::PrivateCopy {

namespace {

// A copy lives from its making until it is checked and moved into place, or read and
// dropped: a store file of up to 1 GiB is copied and read well within this, while a
// copy's writer holds no lock on it that a sweep could see (SQLite keeps its own).
constexpr std::chrono::hours COPY_AGE_BOUND{1};
// The probe of a sweep's clock.
constexpr std::string_view CLOCK_PREFIX = ".clock-";

// The protocol's temps after `prefix` and the suffix's word: "<prefix><word>-<16 hex>.<writer>.tmp".
files::ReplaceNames namesOf(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix) {
  const std::string word = suffix.starts_with(".") ? suffix.substr(1) : suffix;
  return files::ReplaceNames::tempsIn(folder, prefix + word + "-");
}

// A copy an earlier build made, "<prefix><12 hex>[.<pid>].db" or "[...].incoming": its pid
// names no computer, so it is read as a name that names no writer, which goes once it is
// past the bound.
std::optional<files::NamedFile> earlierBuildsCopy(std::string_view name) {
  std::string_view rest = name;
  if (rest.ends_with(".incoming")) {
    rest.remove_suffix(std::string_view(".incoming").size());
  } else if (rest.starts_with(".copy-") && rest.ends_with(".db")) {
    rest.remove_suffix(3);
  } else {
    return std::nullopt;
  }
  if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) {
    const std::string_view pid = rest.substr(dot + 1);
    if (!pid.empty() && pid.size() <= 18 && pid.find_first_not_of("0123456789") == std::string_view::npos) {
      rest = rest.substr(0, dot);
    }
  }
  if (rest.size() < 13 || !hash::isLowerHex(rest.substr(rest.size() - 12), 12)) return std::nullopt;
  if (const char before = rest[rest.size() - 13]; before != '.' && before != '-') return std::nullopt;
  return files::NamedFile{files::NameKind::UNNAMED_TEMP, std::nullopt};
}

// A store's fixed name, "." + kind + ".publish.tmp" (and its "-wal", "-shm" or "-journal")
// or "." + kind + ".seed": its writer is named nowhere.
std::optional<files::NamedFile> fixedName(std::string_view name) {
  std::string_view rest = name.substr(1);
  const std::size_t kind = rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
  if (kind == 0 || kind == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(kind);
  for (const std::string_view side : {"-wal", "-shm", "-journal"}) {
    if (rest.ends_with(side)) {
      rest.remove_suffix(side.size());
      if (rest != ".publish.tmp") return std::nullopt;
    }
  }
  if (rest != ".publish.tmp" && rest != ".seed") return std::nullopt;
  return files::NamedFile{files::NameKind::UNNAMED_TEMP, std::nullopt};
}

}  // namespace

std::filesystem::path createUnique(const std::filesystem::path& folder, const std::string& prefix,
                                   const std::string& suffix) {
  std::filesystem::create_directories(folder);
  const files::ReplaceNames names = namesOf(folder, prefix, suffix);
  for (int attempt = 0;; ++attempt) {
    // The writer goes into the name, so that a copy left by a killed process is known for a
    // leftover (sweepLeftovers).
    const std::filesystem::path candidate = names.temp(files::ReplaceNames::unique());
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

void sweepLeftovers(const std::filesystem::path& folder, bool fixedNames) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
  const files::Writer self = files::ReplaceNames::thisProcess();
  files::sweepFolder(
      folder,
      [&](const std::string& name) -> std::optional<files::NamedFile> {
        if (!name.starts_with(".")) return std::nullopt;
        auto named = files::ReplaceNames::parseAnyTemp(name);
        if (!named) named = earlierBuildsCopy(name);
        if (!named && fixedNames) named = fixedName(name);
        // This process's own copies are not even opened: SQLite may hold locks on them that
        // a close of the file anywhere in this process would drop.
        if (named && named->writer == std::optional<files::Writer>(self)) return std::nullopt;
        return named;
      },
      [&] {
        files::LeftoverClock clock = files::LeftoverClock::byWriting(
            files::ReplaceNames::tempsIn(folder, CLOCK_PREFIX).temp(files::ReplaceNames::unique()));
        clock.ageBound = COPY_AGE_BOUND;
        return clock;
      });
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
