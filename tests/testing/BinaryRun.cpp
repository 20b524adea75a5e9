#include "testing/BinaryRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::testing {

namespace {

// The child's exit status once it ends, and what it used; with `when`, it is killed
// `delay` after `when` first answers true.
int waitFor(pid_t pid, const std::function<bool()>* when, std::chrono::microseconds delay, struct rusage& usage) {
  int status = 0;
  while (when != nullptr) {
    const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) return status;
    if (ended != 0) throw std::runtime_error("waitpid failed");
    if ((*when)()) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);  // an ended child stays a zombie until the wait below: never another process
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("waitpid failed");
  return status;
}

BinaryResult runBinaryUntil(const BinaryRun& run, const std::function<bool()>* when, std::chrono::microseconds delay) {
  const TempDir streams;
  const std::string outPath = (streams / "out").string();
  const std::string errPath = (streams / "err").string();
  std::vector<std::string> argv = run.under;
  argv.push_back(programPath().string());
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // The child's environment is built here, before the fork: between fork and exec the
  // child may only make async-signal-safe calls, since another thread of this process (a
  // fake server, say) may have held the allocator's lock at the fork.
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [name, value] : run.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);
  std::vector<char*> cenv;
  for (std::string& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) ::_exit(126);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  struct rusage usage {};
  const int status = waitFor(pid, when, delay, usage);
  BinaryResult result;
  result.peakResidentKiB = usage.ru_maxrss;
  result.out = files::readFile(outPath);
  result.err = files::readFile(errPath);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Whatever a command prints is for its user: every run of the program in the tests
  // checks that no message carries a C++ type name.
  for (const char* name : {"std::", "vesperline::"}) {
    EXPECT_EQ(result.err.find(name), std::string::npos) << "a C++ type name on standard error: " << result.err;
    EXPECT_EQ(result.out.find(name), std::string::npos) << "a C++ type name on standard output: " << result.out;
  }
  return result;
}

}  // namespace

std::filesystem::path programPath() {
  // VESPERLINE_TEST_PROGRAM runs another build of the program instead (the thread
  // sanitizer's, for the tests that run several at once).
  const char* program = std::getenv("VESPERLINE_TEST_PROGRAM");
  return program != nullptr && *program != '\0' ? program : VESPERLINE_BIN;
}

BinaryResult runBinary(const BinaryRun& run) { return runBinaryUntil(run, nullptr, {}); }

BinaryResult runBinaryKilledWhen(const BinaryRun& run, const std::function<bool()>& when,
                                 std::chrono::microseconds delay) {
  return runBinaryUntil(run, &when, delay);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}

}  // namespace vesperline::testing
