/*
 * Makes scratch folders for tests and finds files of the checkout and its fixtures. The
 * constructor claims a new folder, write() fills it and the destructor deletes the tree.
 * readFixture() opens what fixturePath() names, which falls back on sourcePath() when the
 * environment gives no other root.
 */
#include "testing/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vesperline::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps test processes that run at once apart, and the shared counter keeps the
    // folders of one process apart.
    auto candidate = base / ("vesperline-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // The result is false for a folder that already exists as well as for an error, so a leftover
    // is passed over and the destructor deletes only what this object created.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
  // The name may hold subfolders, which are created next; an absolute name would replace path_
  // altogether.
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::filesystem::path sourcePath(std::string_view relative) {
  return std::filesystem::path(VESPERLINE_SOURCE_ROOT) / relative;
}

std::filesystem::path fixturePath(std::string_view relative) {
  // VESPERLINE_FIXTURES points the tests at another copy of the fixtures; without it they
  // are the checkout's own, wherever the test runs from.
  const char* root = std::getenv("VESPERLINE_FIXTURES");
  std::filesystem::path base =
      root != nullptr && *root != '\0' ? std::filesystem::path(root) : sourcePath("tests/fixtures");
  return base / relative;
}

std::string readFixture(std::string_view relative) {
  std::ifstream in(fixturePath(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + std::string(relative));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vesperline::testing
