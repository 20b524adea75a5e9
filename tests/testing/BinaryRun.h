#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs the built program as a user would and collects what it printed.
namespace vesperline::testing {

struct BinaryResult {
  std::string out;
  std::string err;
  int exitCode = -1;
  long peakResidentKiB = 0;  // the most memory the program held at once (ru_maxrss)
};

struct BinaryRun {
  std::vector<std::string> args;
  std::filesystem::path workingDirectory;  // empty: the test's own
  // Variables set for the child; a variable mapped to none is removed.
  std::map<std::string, std::optional<std::string>> environment;
  // A command the program runs under, its words before the program's path (the first an
  // absolute path: `unshare`, `setpriv`); empty: the program itself.
  std::vector<std::string> under;
};

// The program the tests run: the build's own, or VESPERLINE_TEST_PROGRAM's.
std::filesystem::path programPath();

// Runs the program with the arguments, waits for it and returns its streams and exit code.
BinaryResult runBinary(const BinaryRun& run);

// Runs the program as `runBinary` does, asks `when` every 100 microseconds while it runs,
// and kills it (SIGKILL) `delay` after the first true answer; the exit code is then 128 + 9
// unless it ended first.
BinaryResult runBinaryKilledWhen(const BinaryRun& run, const std::function<bool()>& when,
                                 std::chrono::microseconds delay);

// The lines of a text, each without its "\n".
std::vector<std::string> linesOf(const std::string& text);

}  // namespace vesperline::testing
