#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The environment of a run of the program whose config lies in a share as the preloaded
// shims make one (tests/tools/file_lock_shim.cpp and share_shim.cpp): a folder that keeps
// no locks, whose clock runs `clockSkewSec` off this computer's, and where a rename onto
// a name waits `slowRenameMs` first (0: none), as a writer slowed between its check and
// its rename would. For the test executables the shims are built for.
namespace vesperline::testing {

inline std::map<std::string, std::optional<std::string>> shareEnvironment(const std::filesystem::path& home,
                                                                          const std::filesystem::path& share,
                                                                          long clockSkewSec, long slowRenameMs = 0) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::map<std::string, std::optional<std::string>> e{
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"LD_PRELOAD", std::string(FILE_LOCK_SHIM) + ":" + SHARE_SHIM},
      // The shims come before the sanitizer's runtime in the list of libraries.
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
      {"VESPERLINE_TEST_LOCKS", "none"},
      {"VESPERLINE_TEST_SHARE", share.string()},
      {"VESPERLINE_TEST_SHARE_CLOCK", std::to_string(clockSkewSec)}};
  if (slowRenameMs > 0) e["VESPERLINE_TEST_SLOW_RENAME_MS"] = std::to_string(slowRenameMs);
  return e;
}

}  // namespace vesperline::testing
