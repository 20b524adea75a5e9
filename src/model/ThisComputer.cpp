/*
 * Finds a name for this computer and a short install id kept on disk, and joins the two into slugs
 * for file names. The name comes from the environment, then /etc/hostname, then, for display only,
 * a host name lookup with a time limit, and ends at "host". historySlug follows the computer's
 * current name, while storeSlug keeps its first choice in a file, so a rename does not change it.
 * Both slug files' writers read back what is on disk when another process may have been there
 * first.
 */
#include "model/ThisComputer.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "model/Once.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/log/Log.h"
#include "support/platform/Platform.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"
#include "support/uuid/Uuid.h"

namespace vesperline::ThisComputer {

namespace {

// Identity files and host names are trimmed of every character up to and including the
// space.
std::string trim(std::string_view s) { return std::string(text::trimSpaceAndControls(s)); }

// A value of spaces alone counts as missing, so callers move on to their next source.
bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// A source that throws counts as giving nothing.
std::optional<std::string> ask(const TextSource& source) {
  if (!source) return std::nullopt;
  try {
    return source();
  } catch (...) {
    return std::nullopt;
  }
}

bool isRegularFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as no file instead of
  // throwing.
  return std::filesystem::is_regular_file(file, ec);
}

// The reading rule of both files: the whole file, trimmed, then one byte-order mark off.
std::string readTrimmed(const std::filesystem::path& file) {
  std::string text = trim(files::readFile(file));
  // The mark goes after the trim, so blanks directly behind it stay in the text.
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

bool isSlugText(std::string_view s) {
  // Length and alphabet match what slugOf can produce, so a slug read back from disk passes the
  // same limits.
  if (s.empty() || s.size() > MAX_SLUG) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

bool endsWithInstall(std::string_view slug, const std::string& installId) {
  // The dash belongs to the test: with id abc123, "lab-abc123" matches and "lababc123" does not.
  return slug.ends_with("-" + installId);
}

std::string describe(const std::exception_ptr& failure) {
  return failures::failureKind(failure) + ": " + failures::messageOrNull(failure);
}

void noWarning(const std::string&) {}

// What killed writers left in the per-user folder goes when this process first uses it: a
// first run killed right after it placed the id file leaves that file's temp, and no
// later run writes the id file again, so no write's own sweep would ever meet it.
void sweepOnce(const std::filesystem::path& idDir) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> swept;
  {
    const std::lock_guard lock(mutex);
    // The folder is marked before the sweep, so it gets one attempt per process. Normalizing makes
    // "a/./b" and "a/b" one entry, and the lock covers the set alone, not the file work.
    if (!swept.insert(idDir.lexically_normal()).second) return;
  }
  files::sweepTempsIn(idDir);
}

}  // namespace

Env processEnvironment() {
  return [](const std::string& variable) { return files::environment(variable.c_str()); };
}

Warn logWarning() {
  return [](const std::string& text) { log::warn(log::PROGRAM_LOGGER, text); };
}

// Lowercases and replaces whatever is outside a-z, 0-9 and the dash by an underscore: "Lab PC.2"
// becomes "lab_pc_2".
std::string slugOf(std::string_view raw) {
  const std::string lower = text::toLowerCase(trim(raw));
  std::string out;
  for (std::size_t i = 0; i < lower.size() && out.size() < MAX_SLUG;) {
    const std::size_t start = i;
    const char32_t cp = text::decodeUtf8(lower, i);
    const char c = static_cast<char>(cp);
    // The one-byte test is needed because the cast keeps only the low byte: U+0161 would otherwise
    // pass as the letter a (0x61).
    if (i == start + 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      out += c;
    } else {
      out += '_';
      // A character beyond the BMP counts as two, as it does in UTF-16 text.
      if (cp != text::MALFORMED_UTF8 && cp >= 0x10000 && out.size() < MAX_SLUG) out += '_';
    }
  }
  // Only blank input leaves nothing here, since every other character adds at least one output
  // character.
  return out.empty() ? "host" : out;
}

std::filesystem::path defaultIdDir() {
  std::filesystem::path folder = files::userConfigFolder() / "vesperline";
  sweepOnce(folder);
  return folder;
}

std::optional<std::string> nameOrNull(const Env& env) {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    // Blankness is judged on the trimmed text, but the value is returned as it was set; slugOf
    // trims it later.
    if (auto value = env(variable); !blank(value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> etcHostnameOrNull(const std::string& osName, const std::filesystem::path& file) {
  if (text::toLowerCase(osName).starts_with("windows")) return std::nullopt;
  try {
    const std::string content = files::readFile(file);
    // Without a newline, find gives npos and substr takes the whole content. The trim also removes
    // a carriage return.
    const std::string first = trim(content.substr(0, content.find('\n')));
    if (first.empty()) return std::nullopt;
    return first;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> etcHostnameOrNull() { return etcHostnameOrNull(platform::osName(), "/etc/hostname"); }

std::optional<std::string> osHostnameOrNull(std::int64_t waitMs) {
  // No scutil lookup on this platform: the name service alone answers.
  auto found = boundedCall([] { return platform::hostName(); }, waitMs);
  // Nothing arrives when the wait ran out, the lookup threw or it had no answer; callers cannot
  // tell these apart.
  if (!found) return std::nullopt;
  std::string trimmed = trim(*found);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> boundedCall(TextSource block, std::int64_t waitMs) {
  // The slot is shared with the thread, so a lookup that ends after the wait still
  // writes into live memory; the caller simply no longer looks.
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> value;
  };
  auto slot = std::make_shared<Slot>();
  // Detached because joining would wait for the lookup however long it takes, and destroying a
  // joinable thread ends the program.
  std::thread([slot, block = std::move(block)] {
    platform::nameThisThread(LOOKUP_THREAD);
    // Runs before the lock is taken: wait_for must get the mutex back to return on a timeout, so a
    // lookup holding it would defeat the limit. ask also keeps exceptions from leaving the thread,
    // which would terminate the process.
    std::optional<std::string> value = ask(block);
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(value);
    slot->finished = true;
    slot->done.notify_all();
  }).detach();
  std::unique_lock lock(slot->mutex);
  // The predicate covers spurious wake-ups and a lookup that finished before the wait began.
  slot->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return slot->finished; });
  return slot->finished ? slot->value : std::nullopt;
}

// The sources are tried in turn and the first usable one ends the search, so the host name lookup
// runs only when the others give nothing.
std::string displayName(const Env& env, const TextSource& etcHostname, const TextSource& osHostname) {
  if (auto n = nameOrNull(env)) return *n;
  if (auto n = ask(etcHostname); !blank(n)) return *n;
  if (auto n = ask(osHostname); !blank(n)) return *n;
  return "host";
}

const std::string& name() {
  static const Once<std::string> once;
  return once.get([] {
    return displayName(processEnvironment(), [] { return etcHostnameOrNull(); },
                       [] { return osHostnameOrNull(); });
  });
}

// Takes the first six characters that are not dashes, in lower case: "1A2B-3C4D" gives "1a2b3c".
// Shorter input gives a shorter id.
std::string id6(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (out.size() == 6) break;
  }
  return out;
}

std::optional<std::string> readId(const std::filesystem::path& file) {
  if (!isRegularFile(file)) return std::nullopt;
  const auto parsed = uuid::parse(readTrimmed(file));
  if (!parsed) return std::nullopt;
  return id6(parsed->canonical);
}

// Reads the id, or mints one and settles races by reading the file again. Without a result callers
// go on with a name that has no id suffix.
std::optional<std::string> installIdOf(const std::filesystem::path& idDir, const Warn& warn) {
  const std::filesystem::path file = idDir / ID_FILE;
  const auto writtenByAnother = [&] {
    warn(file.string() +
         " was written by another process but holds no computer id; this run's files carry the computer name alone.");
  };
  try {
    sweepOnce(idDir);
    if (auto id = readId(file)) return id;
    std::filesystem::create_directories(idDir);
    const std::string fresh = uuid::randomV4();
    std::error_code ec;
    // The read above gives nothing both for a missing file and for one without a valid id; only
    // the second kind is replaced.
    if (std::filesystem::exists(file, ec)) {
      // Another process may have placed its id since the first read, and that one must win over
      // the fresh one.
      if (auto id = readId(file)) return id;
      warn(file.string() + " holds no computer id; a new one replaces it.");
      // Replaced through a temp file and an atomic move, never rewritten in place: a
      // crash must not leave an empty or torn id file that mints yet another id. What
      // the file holds afterwards decides, so racing processes agree.
      files::replaceFile(file, fresh + "\n", files::NewFile::SHARED, ID_TEMP_PREFIX);
      if (auto id = readId(file)) return id;
      writtenByAnother();
      return std::nullopt;
    }
    // The fresh id is returned only if this call created the file. Otherwise the id already on
    // disk is taken, so processes starting together share one.
    if (files::createWhole(file, fresh + "\n", ID_TEMP_PREFIX) == files::CreateOutcome::CREATED) return id6(fresh);
    if (auto id = readId(file)) return id;
    writtenByAnother();
    return std::nullopt;
  } catch (...) {
    warn("The computer id in " + file.string() + " could not be read or kept (" + describe(std::current_exception()) +
         "); per-computer files carry the computer name alone.");
    return std::nullopt;
  }
}

std::string historySlug(const std::filesystem::path& idDir, const Env& env, const TextSource& etcHostname,
                        const Warn& warn) {
  std::string hostName = "host";
  if (auto n = nameOrNull(env)) {
    hostName = *n;
  } else if (auto e = etcHostname ? etcHostname() : std::nullopt; !blank(e)) {
    hostName = *e;
  }
  // The name is cut before the id is appended, so a long name cannot cost the suffix that
  // endsWithInstall looks for.
  std::string slug = slugOf(hostName).substr(0, HISTORY_NAME_CUT);
  if (auto id = installIdOf(idDir, warn)) slug += "-" + *id;
  return slug;
}

std::string historySlug() {
  return historySlug(defaultIdDir(), processEnvironment(), [] { return etcHostnameOrNull(); }, logWarning());
}

std::optional<std::string> keptSlug(const std::filesystem::path& file, const std::string& installId) {
  if (!isRegularFile(file)) return std::nullopt;
  const std::string text = readTrimmed(file);
  // A slug ending in a different install id, as in a folder copied from another computer, is
  // treated as absent.
  if (!isSlugText(text) || !endsWithInstall(text, installId)) return std::nullopt;
  return text;
}

std::optional<std::string> adoptedSlug(const Candidates& candidates, const std::string& installId) {
  std::vector<std::pair<std::string, std::int64_t>> listed;
  try {
    if (candidates) listed = candidates();
  } catch (...) {
    // A listing that fails counts as empty, and the caller falls back to the history slug.
    listed.clear();
  }
  std::optional<std::pair<std::string, std::int64_t>> best;
  for (const auto& c : listed) {
    if (!isSlugText(c.first) || !endsWithInstall(c.first, installId)) continue;
    // The strict comparison keeps the first of equals: with values 5, 9, 9 the second entry wins.
    if (!best || c.second > best->second) best = c;
  }
  if (!best) return std::nullopt;
  return best->first;
}

std::string storeSlug(const std::filesystem::path& idDir, const Env& env, const TextSource& etcHostname,
                      const Warn& warn, const Candidates& candidates) {
  const std::string history = historySlug(idDir, env, etcHostname, warn);
  // Silent, because historySlug has just made the same call with the real warn.
  const auto installId = installIdOf(idDir, noWarning);
  // Without an id, or when the slug was built without it, nothing is written: keptSlug would
  // reject such a name on the next run.
  if (!installId || !endsWithInstall(history, *installId)) return history;
  const std::filesystem::path file = idDir / STORE_SLUG_FILE;
  try {
    if (auto kept = keptSlug(file, *installId)) return *kept;
    // A matching name among the candidates goes before the current one, so a renamed computer
    // stays with the store it already has.
    const std::string chosen = adoptedSlug(candidates, *installId).value_or(history);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      if (auto kept = keptSlug(file, *installId)) return *kept;
      files::replaceFile(file, chosen + "\n", files::NewFile::SHARED, SLUG_TEMP_PREFIX);
      // What the file holds after the write decides, so a name written by another process in
      // between is used here too.
      return keptSlug(file, *installId).value_or(chosen);
    }
    if (files::createWhole(file, chosen + "\n", SLUG_TEMP_PREFIX) == files::CreateOutcome::CREATED) return chosen;
    // Another process created the file first, so its slug is used if valid; otherwise this run
    // uses its own choice without storing it.
    return keptSlug(file, *installId).value_or(chosen);
  } catch (...) {
    warn("The shared-store name in " + file.string() + " could not be read or kept (" +
         describe(std::current_exception()) + "); this run's shared stores are named by the computer's current name.");
    return history;
  }
}

}  // namespace vesperline::ThisComputer
