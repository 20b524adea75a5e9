#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "support/files/FileHandles.h"
#include "support/files/ReplaceProtocol.h"
#include "support/platform/Platform.h"

namespace vesperline::files {

namespace {

using enum NameKind;
using enum Origin;
using enum LockState;
using enum ProcessState;
using enum Verdict;

constexpr std::array<AbandonRule, 8> RULES{{
    {.regularFile = false, .verdict = KEEP, .reason = "it is not a file the protocol makes"},
    {.kind = KEPT_SAVE, .verdict = KEEP, .reason = "it is another program's save, kept for the user"},
    {.lock = HELD, .verdict = KEEP, .reason = "its writer holds its lock"},
    {.kind = FIXED_TEMP, .lock = FREE, .verdict = ABANDONED, .reason = "no writer holds the fixed name"},
    {.pastAgeBound = true, .verdict = ABANDONED, .reason = "it is older than any write takes"},
    {.origin = THIS_COMPUTER, .process = GONE, .verdict = ABANDONED, .reason = "its process has ended"},
    {.origin = THIS_COMPUTER, .process = STARTED_SINCE, .verdict = ABANDONED,
     .reason = "its process id names a process that started after it was written"},
    {.verdict = KEEP, .reason = "its writer may still be at work"},
}};

// The probe a sweep of a whole folder reads the folder's clock off.
constexpr std::string_view CLOCK_PREFIX = ".clock-";

template <class T>
bool matches(const std::optional<T>& wanted, const T& value) {
  return !wanted || *wanted == value;
}

std::int64_t stampEpochMs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The writer a claim holds: "<writer>" and a line feed. One that cannot be read, or holds
// anything else, names none, and why is told.
std::optional<Writer> claimWriter(int fd, std::string& namesNoWriter) {
  std::string text;
  try {
    text = readOpen(Fd(::dup(fd)), 64, Streams::REFUSE);
  } catch (const FileError& e) {
    namesNoWriter = std::string("it cannot be read: ") + e.what();
    return std::nullopt;
  }
  if (text.empty()) {
    namesNoWriter = "it is empty";
    return std::nullopt;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  auto writer = ReplaceNames::writerNamed(text);
  if (!writer) namesNoWriter = "its content is no writer's name";
  return writer;
}

// Whether the process the id of a writer of this computer names is that writer: told by
// the start tag the name holds against the one of the process that has the id now, which
// the kernel counts without any clock.
ProcessState processOf(const Writer& writer) {
  if (!platform::processRunning(writer.pid)) return GONE;
  if (writer.start.empty()) return RUNNING_WRITER_UNKNOWN;
  const auto start = ReplaceNames::startTagOf(writer.pid);
  if (!start) return platform::processRunning(writer.pid) ? RUNNING_WRITER_UNKNOWN : GONE;
  return *start == writer.start ? RUNNING_SINCE_BEFORE : STARTED_SINCE;
}

}  // namespace

bool AbandonRule::appliesTo(const LeftoverFacts& facts) const {
  return matches(kind, facts.kind) && matches(regularFile, facts.regularFile) && matches(origin, facts.origin) &&
         matches(lock, facts.lock) && matches(pastAgeBound, facts.pastAgeBound) && matches(process, facts.process);
}

std::span<const AbandonRule> Abandonment::rules() { return RULES; }

const AbandonRule& Abandonment::ruleFor(const LeftoverFacts& facts) {
  for (const AbandonRule& rule : RULES) {
    if (rule.appliesTo(facts)) return rule;
  }
  return RULES.back();
}

LeftoverClock LeftoverClock::of(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError(platformMessage(errno));
  return LeftoverClock{stampEpochMs(st), path};
}

LeftoverClock LeftoverClock::byWriting(const std::filesystem::path& probe) {
  // A file without a name where the file system makes one: nothing is left should this
  // writer be killed here.
  const std::filesystem::path folder = probe.parent_path().empty() ? std::filesystem::path(".") : probe.parent_path();
  if (const Fd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); unnamed.get() >= 0) {
    return of(unnamed.get(), probe);
  }
  const Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw FileError(platformMessage(errno));
  // Created exclusively: the name is this writer's to remove.
  const LeftoverClock clock = of(fd.get(), probe);
  ::unlink(probe.c_str());
  return clock;
}

Leftover examineLeftover(int fd, const NamedFile& named, const LeftoverClock& clock, FutureStamp future) {
  Leftover found;
  LeftoverFacts& facts = found.facts;
  facts.kind = named.kind;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    facts.regularFile = false;
    found.verdict = Abandonment::ruleFor(facts).verdict;
    return found;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    facts.lock = FREE;
  } else {
    facts.lock = errno == EWOULDBLOCK ? HELD : NO_LOCKS;
  }
  found.writer = named.kind == CLAIM ? claimWriter(fd, found.namesNoWriter) : named.writer;
  if (!found.writer) {
    facts.origin = NO_WRITER;
  } else {
    facts.origin = found.writer->host == hostTag() ? THIS_COMPUTER : ANOTHER_COMPUTER;
  }
  // Every time here is the folder's: its clock, read off a file this writer has just
  // written there, and the leftover's stamp, which the same file system gave it.
  const std::int64_t nowMs = clock.folderNowMs;
  std::int64_t stampedMs = stampEpochMs(st);
  const auto slackMs = std::chrono::duration_cast<std::chrono::milliseconds>(Abandonment::STAMP_SLACK).count();
  if (stampedMs > nowMs + slackMs) {
    // A time still to come counts as now (and is made so, where asked: the bound then runs
    // from here). Only the file's owner may set its times: another user's claim keeps its
    // stamp, and the bound runs from that.
    found.stampedInFuture = true;
    if (future == FutureStamp::MAKE_NOW) {
      const struct timespec now{static_cast<time_t>(nowMs / 1000), static_cast<long>(nowMs % 1000) * 1'000'000};
      const struct timespec times[2] = {now, now};
      if (::futimens(fd, times) != 0) {
        found.restampFailure = platformMessage(errno);
        found.aheadSec = (stampedMs - nowMs + 999) / 1000;
      }
    }
  }
  stampedMs = std::min(stampedMs, nowMs);
  found.stampedEpochSec = stampedMs / 1000;
  found.ageSec = (nowMs - stampedMs) / 1000;
  facts.pastAgeBound = nowMs - stampedMs > clock.ageBound.count();
  if (facts.origin == THIS_COMPUTER && facts.lock != HELD) facts.process = processOf(*found.writer);
  found.verdict = Abandonment::ruleFor(facts).verdict;
  return found;
}

std::optional<Leftover> removeIfAbandoned(const std::filesystem::path& path, const NamedFile& named,
                                          const LeftoverClock& clock, FutureStamp future) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Leftover unopened;  // a link, or a name this user may not open: not ours to take
    unopened.facts.kind = named.kind;
    unopened.facts.regularFile = false;
    return unopened;
  }
  Leftover found = examineLeftover(fd.get(), named, clock, future);
  // Only the file that was examined: another may have taken the name since.
  if (found.verdict == ABANDONED && sameFileAs(fd.get(), path, false)) ::unlink(path.c_str());
  return found;
}

void sweepFolder(const std::filesystem::path& folder, const LeftoverNames& leftoverOf,
                 const std::function<LeftoverClock()>& clockOf) {
  const std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
  std::optional<LeftoverClock> clock;
  std::error_code ec;
  std::filesystem::directory_iterator it(at, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (clock && name == clock->ownFile.filename().string()) continue;
    const auto named = leftoverOf(name);
    if (!named) continue;
    if (!clock) {
      try {
        clock = clockOf();
      } catch (const FileError&) {
        return;  // nothing can be written there, so nothing there is this writer's to remove
      }
      if (name == clock->ownFile.filename().string()) continue;
    }
    (void)removeIfAbandoned(folder / name, *named, *clock);
  }
}

void sweepTempsIn(const std::filesystem::path& folder) {
  const Writer self = ReplaceNames::thisProcess();
  sweepFolder(
      folder,
      [&](const std::string& name) -> std::optional<NamedFile> {
        auto named = ReplaceNames::parseAnyTemp(name);
        if (named && named->writer == std::optional<Writer>(self)) return std::nullopt;
        return named;
      },
      [&] {
        return LeftoverClock::byWriting(ReplaceNames::tempsIn(folder, CLOCK_PREFIX).temp(ReplaceNames::unique()));
      });
}

void sweepLeftovers(const ReplaceNames& names, SweepOf what, const LeftoverClock& clock) {
  sweepFolder(
      names.folder(),
      [&](const std::string& name) -> std::optional<NamedFile> {
        const auto named = names.parse(name);
        if (!named || named->kind == KEPT_SAVE) return std::nullopt;
        const bool temp = named->kind == TEMP || named->kind == UNNAMED_TEMP;
        if (!temp && what != SweepOf::CHECKED_REWRITE) return std::nullopt;
        return named;
      },
      [&] { return clock; });
}

}  // namespace vesperline::files
