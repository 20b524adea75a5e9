#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesperline::testing {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The path of a file of the checkout (README.md, examples/…), from any working folder.
std::filesystem::path sourcePath(std::string_view relative);
// The path of a file under tests/fixtures.
std::filesystem::path fixturePath(std::string_view relative);
// The content of a file under tests/fixtures.
std::string readFixture(std::string_view relative);

}  // namespace vesperline::testing
