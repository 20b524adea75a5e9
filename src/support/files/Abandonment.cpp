#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

template <class T>
bool matches(const std::optional<T>& wanted, const T& value) {
  return !wanted || *wanted == value;
}

std::int64_t nowEpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t stampEpochMs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The writer a claim holds: "<host tag>-<pid>" and a line feed. One that cannot be read,
// or holds anything else, names none, and why is told.
std::optional<Writer> claimWriter(const Fd& fd, std::string& namesNoWriter) {
  std::string text;
  try {
    text = readOpen(fd, 64, Streams::REFUSE);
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

ProcessState processOf(const Writer& writer, std::int64_t stampedMs) {
  if (!platform::processRunning(writer.pid)) return GONE;
  const auto started = platform::processStartEpochMs(writer.pid);
  const auto slackMs = std::chrono::duration_cast<std::chrono::milliseconds>(Abandonment::PROCESS_START_SLACK).count();
  if (started && *started > stampedMs + slackMs) return STARTED_SINCE;
  return RUNNING_SINCE_BEFORE;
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

Leftover examineLeftover(const Fd& fd, const NamedFile& named, FutureStamp future) {
  Leftover found;
  LeftoverFacts& facts = found.facts;
  facts.kind = named.kind;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    facts.regularFile = false;
    found.verdict = Abandonment::ruleFor(facts).verdict;
    return found;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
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
  const std::int64_t nowMs = nowEpochMs();
  std::int64_t stampedMs = stampEpochMs(st);
  if (stampedMs > nowMs) {
    // A time still to come counts as now (and is made so, where asked: the bound then runs
    // from here).
    found.stampedInFuture = true;
    if (future == FutureStamp::MAKE_NOW) ::futimens(fd.get(), nullptr);
    stampedMs = nowMs;
  }
  found.stampedEpochSec = stampedMs / 1000;
  found.ageSec = (nowMs - stampedMs) / 1000;
  facts.pastAgeBound = nowMs - stampedMs > std::chrono::milliseconds(Abandonment::AGE_BOUND).count();
  if (facts.origin == THIS_COMPUTER && facts.lock != HELD) facts.process = processOf(*found.writer, stampedMs);
  found.verdict = Abandonment::ruleFor(facts).verdict;
  return found;
}

std::optional<Leftover> removeIfAbandoned(const std::filesystem::path& path, const NamedFile& named,
                                          FutureStamp future) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Leftover unopened;  // a link, or a name this user may not open: not ours to take
    unopened.facts.kind = named.kind;
    unopened.facts.regularFile = false;
    return unopened;
  }
  Leftover found = examineLeftover(fd, named, future);
  // Only the file that was examined: another may have taken the name since.
  if (found.verdict == ABANDONED && sameFileAs(fd.get(), path, false)) ::unlink(path.c_str());
  return found;
}

void sweepLeftovers(const ReplaceNames& names, SweepOf what) {
  const std::filesystem::path folder = names.folder().empty() ? std::filesystem::path(".") : names.folder();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto named = names.parse(name);
    if (!named || named->kind == KEPT_SAVE) continue;
    const bool temp = named->kind == TEMP || named->kind == UNNAMED_TEMP;
    if (!temp && what != SweepOf::CHECKED_REWRITE) continue;
    (void)removeIfAbandoned(names.folder() / name, *named);
  }
}

}  // namespace vesperline::files
