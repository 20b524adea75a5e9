#pragma once

#include <filesystem>

namespace vesperline::cli {

// The per-user folder: "vesperline" in the user's configuration folder (XDG_CONFIG_HOME,
// else ~/.config).
std::filesystem::path perUserFolder();

struct CrashLog {
  // "vesperline-err.log" directly in the per-user folder. Only the path: nothing is
  // created here; the store's warning sink creates the file with its first line.
  static std::filesystem::path logPath();
};

}  // namespace vesperline::cli
