#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// A scratch folder of one fuzz run, under the system's temporary folder, removed at exit.
struct FuzzFolder {
  std::filesystem::path path;
  explicit FuzzFolder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~FuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;
};
