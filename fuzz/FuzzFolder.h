#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// A scratch folder of one fuzz run, under the system's temporary folder (or the given
// one), removed at exit.
struct FuzzFolder {
  std::filesystem::path path;
  explicit FuzzFolder(const std::string& name, const std::filesystem::path& under = std::filesystem::temp_directory_path())
      : path(under / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  // A folder held in memory (the shared-memory file system) when the machine has one,
  // else the temporary folder: a target whose every input goes through a store on disk
  // then runs at memory speed.
  static std::filesystem::path inMemory() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
  ~FuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;
};
