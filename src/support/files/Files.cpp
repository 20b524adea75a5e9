#include "support/files/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "support/text/UnicodeCase.h"

namespace vesperline::files {

namespace {

std::string platformMessage(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

void syncFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the rename itself already happened
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(platformMessage(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void writeFileDurably(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(platformMessage(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) throw FileError(platformMessage(errno));
  if (::close(fd.release()) != 0) throw FileError(platformMessage(errno));
}

MoveOutcome moveAtomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) {
    syncFolderOf(to);
    return MoveOutcome::Moved;
  }
  const int err = errno;
  if (err == EXDEV || err == ENOTSUP || err == EOPNOTSUPP) return MoveOutcome::AtomicUnsupported;
  throw FileError(platformMessage(err));
}

void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw FileError(ec.message());
  std::filesystem::remove(from, ec);
}

void deleteIfExists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path p = path;
  p += std::string(suffix);
  return p;
}

void replaceFile(const std::filesystem::path& path, std::string_view content,
                 std::optional<std::filesystem::path> tempPath) {
  const std::filesystem::path temp = tempPath ? *tempPath : withSuffix(path, ".tmp");
  struct Cleanup {
    const std::filesystem::path& p;
    ~Cleanup() { deleteIfExists(p); }
  } cleanup{temp};
  writeFileDurably(temp, content);
  if (moveAtomically(temp, path) == MoveOutcome::AtomicUnsupported) moveReplacing(temp, path);
}

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::filesystem::path homeFolder() {
  if (auto h = environment("HOME"); h && !h->empty()) return *h;
  if (auto h = environment("USERPROFILE"); h && !h->empty()) return *h;
  return std::filesystem::current_path();
}

std::filesystem::path userConfigFolder() {
  // Relative values are to be ignored, as the base-directory convention says.
  if (auto x = environment("XDG_CONFIG_HOME"); x && std::filesystem::path(*x).is_absolute()) return *x;
  return homeFolder() / ".config";
}

std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
  std::filesystem::path out = std::filesystem::absolute(path).lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  return text::equalsIgnoreCase(a.string(), b.string());
#else
  return a.native() == b.native();
#endif
}

}  // namespace vesperline::files
