/*
 * Exercises SQLite and the stores built on it in a real folder, and turns the outcome into a
 * report and an exit status. runForLauncher sets the native folder, calls run and catches what it
 * throws; run goes through the file, local-store, shared-store and long-path checks in that order.
 * A check returns its report text when it holds and throws when it does not, so the first failure
 * ends the run. The file checks build on each other: the first writes the live database and the
 * copy that the next two read.
 */
#include "store/SqliteProbe.h"

#include "store/shared/SharedStore.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>

#include "store/Fallback.h"
#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "store/SqliteNative.h"
#include "store/db/StoreProbeDatabase.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"
#include "support/time/Clock.h"
#include "support/version/AppVersion.h"

namespace vesperline::store::SqliteProbe {

namespace {

// Lines of the report; LF is this platform's line separator.
constexpr const char* LINE_SEPARATOR = "\n";

const ConnectionProperties DEFAULT_PROFILE{};
// With a zero busy timeout a locked database is reported at once instead of after a wait.
// checkUnderLock expects such a refusal while its own lock is still held, so waiting could not
// help.
const ConnectionProperties NO_WAIT{.readOnly = false, .busyTimeoutMs = 0, .synchronous = std::nullopt};
const ConnectionProperties READ_ONLY{.readOnly = true, .busyTimeoutMs = 0, .synchronous = std::nullopt};

std::string orNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

// Runs `step`, which must be refused by SQLite; answers whether it was.
template <class Step>
bool refusedBySqlite(Step&& step) {
  // A SqliteError with whatever code counts as a refusal. Another kind of exception passes through
  // and fails the check as itself.
  try {
    step();
  } catch (const SqliteError&) {
    return true;
  }
  return false;
}

// Writes known values into the live database, reads one back and snapshots the file into `copy`.
// The later checks compare against "phase0-probe" and the "store-probe" feature written here, so
// these values must change together with theirs.
void checkLiveDatabase(const std::filesystem::path& live, const std::filesystem::path& copy,
                       std::vector<std::string>& lines) {
  Connection connection = SqliteNative::connect(live, DEFAULT_PROFILE);
  // Locals are destroyed in reverse order: the probe goes first, then this closes the connection
  // it used, and last Connection's destructor runs on a closed connection.
  struct Closer {
    Connection& c;
    ~Closer() {
      // A destructor lets nothing out (the fall-back helper would let a broken check through).
      try {
        c.close();
      } catch (...) {
      }
    }
  } closer{connection};
  db::StoreProbeDatabase probe(connection);
  probe.create();
  probe.queries().putMeta("store_kind", "probe");
  probe.queries().putMeta("store_id", "phase0-probe");
  probe.queries().putMeta("created_by_version", version::appVersion());
  probe.queries().putFeature("store-probe", version::appVersion());
  std::string sqliteVersion;
  {
    // The block ends the statement's life before VACUUM INTO below, which SQLite refuses while
    // another statement on the same connection is still in progress.
    Statement s = connection.prepare("SELECT sqlite_version()");
    if (s.next()) sqliteVersion = orNull(s.text(0));
  }
  lines.push_back("created and wrote " + live.string() + " through StoreMetaQueries (SQLite " + sqliteVersion + ")");
  if (probe.queries().metaValue("store_id") != std::optional<std::string>("phase0-probe")) {
    throw CheckFailed("the live store did not read back its store_id");
  }
  // SQLite refuses a target that exists and is not empty, so fileChecks removes the copy
  // beforehand. exec binds no parameters, so the path goes in as a quoted literal.
  connection.exec("VACUUM INTO " + sqlString(copy.string()));
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable file into a value, so it ends in the
  // CheckFailed below rather than in a filesystem_error. The size is asked only of a regular file.
  const bool regular = std::filesystem::is_regular_file(copy, ec);
  const auto size = regular ? std::filesystem::file_size(copy, ec) : 0;
  if (!regular || ec || size < 1) throw CheckFailed("VACUUM INTO wrote no file at " + copy.string());
  lines.push_back("VACUUM INTO wrote " + copy.string() + " (" + std::to_string(size) + " bytes)");
}

void checkImmutableCopy(const std::filesystem::path& copy, std::vector<std::string>& lines) {
  SqliteNative::prepare();
  // Opened directly, because connect would pass the URI through fileName, which treats its
  // argument as a path and makes it absolute. That bypasses connect's own prepare, hence the call
  // above.
  Connection connection = Connection::open(immutableUri(copy), READ_ONLY);
  db::StoreProbeDatabase probe(connection);
  if (probe.queries().metaValue("store_id") != std::optional<std::string>("phase0-probe")) {
    throw CheckFailed("the immutable copy did not read back its store_id");
  }
  const auto features = probe.queries().features();
  // Exactly one row is accepted, so a duplicate or an extra feature fails as much as a missing
  // one.
  if (!(features.size() == 1 && features[0].name == "store-probe" &&
        features[0].added_in == version::appVersion())) {
    std::string list = "[";
    for (std::size_t i = 0; i < features.size(); ++i) {
      list += (i > 0 ? ", (" : "(") + features[i].name + ", " + features[i].added_in + ")";
    }
    throw CheckFailed("the immutable copy read back schema_feature as " + list + "]");
  }
  if (!refusedBySqlite([&] { probe.queries().putMeta("store_id", "overwritten"); })) {
    throw CheckFailed("a write through the read-only, immutable connection was not refused");
  }
  lines.push_back("opened the copy read-only with immutable=1: store_meta and schema_feature read back, a write refused");
}

void checkUnderLock(const std::filesystem::path& live, const std::filesystem::path& copy,
                    std::vector<std::string>& lines) {
  // This connection only holds the lock. It is opened on the copy, not the live file, so the live
  // store stays free for the ATTACH test further down.
  Connection holder = SqliteNative::connect(copy, DEFAULT_PROFILE);
  // Held until the end of the test, whatever happens in it; then rolled back before the
  // holder closes.
  Transaction exclusive(holder, Transaction::Mode::EXCLUSIVE);

  {
    // The control case: if a plain reader got through, the immutable read below would prove
    // nothing. The connection is opened outside the tested step, so a failure to open is not
    // mistaken for the expected refusal.
    Connection plain = SqliteNative::connect(copy, NO_WAIT);
    if (!refusedBySqlite([&] { readStoreId(plain, "store_meta"); })) {
      throw CheckFailed(
          "a plain reader read the copy through another connection's EXCLUSIVE lock — the lock test proves nothing");
    }
  }
  {
    SqliteNative::prepare();
    // With immutable=1 SQLite takes no locks on the file and looks for no changes to it, which is
    // why this read succeeds where the plain one is refused.
    Connection immutable = Connection::open(immutableUri(copy), READ_ONLY);
    const auto value = readStoreId(immutable, "store_meta");
    if (value != std::optional<std::string>("phase0-probe")) {
      throw CheckFailed("the immutable reader read " + orNull(value) + " under the lock");
    }
  }
  lines.push_back("under another connection's EXCLUSIVE lock: a plain reader was refused, the immutable reader read the copy");
  {
    Connection connection = SqliteNative::connect(live, NO_WAIT);
    // The main connection is read-write; the read-only, immutable treatment of the peer comes from
    // the URI's query alone. ATTACH understands it because URI file names are enabled on the
    // connection.
    connection.exec("ATTACH DATABASE " + sqlString(immutableUri(copy)) + " AS peer");
    const auto attached = readStoreId(connection, "peer.store_meta");
    if (attached != std::optional<std::string>("phase0-probe")) {
      throw CheckFailed("the attached copy read back " + orNull(attached));
    }
    // The same connection may write its main database, so a refusal here shows that the URI's
    // options apply to the attached one by itself.
    if (!refusedBySqlite(
            [&] { connection.exec("INSERT OR REPLACE INTO peer.store_meta (key, value) VALUES ('store_id', 'x')"); })) {
      throw CheckFailed("a write into the immutable, read-only ATTACH was not refused");
    }
    // Both databases have a store_meta table; the "main." qualifier makes sure the live file
    // answers.
    const auto own = readStoreId(connection, "main.store_meta");
    if (own != std::optional<std::string>("phase0-probe")) {
      throw CheckFailed("the live store read " + orNull(own) + " beside the attached copy");
    }
    // SQLite will not detach a database that a statement is still reading. readStoreId's statement
    // ends with the call, so nothing holds the peer open here.
    connection.exec("DETACH DATABASE peer");
  }
  lines.push_back("ATTACHed the copy with immutable=1 to the live store under the lock: read back, a write into it refused");
}

// Puts the warning sink back however the check ends.
class SinkSwap {
 public:
  explicit SinkSwap(LocalStore::Sink replacement) : previous_(LocalStore::replaceWarningSink(std::move(replacement))) {}
  ~SinkSwap() { LocalStore::replaceWarningSink(std::move(previous_)); }
  SinkSwap(const SinkSwap&) = delete;
  SinkSwap& operator=(const SinkSwap&) = delete;

 private:
  LocalStore::Sink previous_;
};

// {"a", "b"} gives "[a, b]" and an empty list gives "[]".
std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + "]";
}

}  // namespace

std::optional<std::string> requested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.starts_with(PREFIX)) continue;
    std::string folder = arg.substr(PREFIX.size());
    // A blank rest ends the search instead of moving on: "--check-sqlite=" followed by
    // "--check-sqlite=/x" is no request.
    if (text::isBlank(folder)) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

// Builds the report in memory and writes it once the outcome is known. The heading and folder
// lines are added before anything that can fail a check, so a failed report has them too.
int runForLauncher(const std::string& folder, std::ostream& out) {
  const std::filesystem::path checkFolder(folder);
  std::vector<std::string> report;
  report.push_back("Vesperline " + version::appVersion() + " SQLite packaging check");
  const std::string absolute =
      orFallBack([&] { return std::filesystem::absolute(checkFolder).string(); }, [&] { return folder; });
  report.push_back("folder: " + absolute);
  const int status = orFallBack(
      [&] {
        std::filesystem::create_directories(checkFolder);
        // Must come before run, whose prepare calls read this setting. A setting that is already
        // present and not blank wins, and the native folder is then the one it names.
        SqliteNative::configure(checkFolder / "native");
        // run hands over its lines only when it returns, so a failed report shows none of the
        // checks that held before the failure.
        for (auto& line : run(checkFolder / "stores")) report.push_back(std::move(line));
        report.push_back("PASSED");
        return 0;
      },
      [&](const std::exception_ptr& failure) {
        // Keeps the heading and the folder line, and drops whatever was added after them, so a
        // report never mixes passed lines with "FAILED".
        report.resize(2);
        report.push_back("FAILED: " + failures::failureText(failure));
        report.push_back(std::string(text::trimAsciiSpace(failures::failureTrace(failure))));
        return 1;
      });
  std::string text;
  for (const auto& element : report) text += element + LINE_SEPARATOR;
  // Goes out before the file is tried, so the caller has the report even when the folder cannot be
  // written.
  out << text << std::flush;
  // An unwritable report is not reported: the status stays as it is.
  bestEffort([&] { files::replaceFile(checkFolder / "report.txt", text); });
  return status;
}

std::vector<std::string> run(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  SqliteNative::prepare();
  std::vector<std::string> lines = fileChecks(home);
  // Each of the three later checks gets a subfolder of its own, so the clearing done by
  // sharedStores and longPaths cannot remove the files made here.
  lines.push_back(localStore(home / "local store"));
  lines.push_back(sharedStores(home / "shared stores"));
  lines.push_back(longPaths(home / "long paths"));
  return lines;
}

namespace {

// Two computers, A and B, sharing one config store through one data folder: each writes
// its row and publishes. B's home is given; A's is home + "home-a".
struct TwoComputers {
  std::filesystem::path data;
  std::unique_ptr<shared::SharedStore> a;
  std::unique_ptr<shared::SharedStore> b;

  TwoComputers(const std::filesystem::path& home, const std::string& storeId, const std::filesystem::path& homeB)
      : data(home / "data") {
    // One key for both, so the two stores meet in the same data folder. The computer ids tell them
    // apart, and sharedStores expects them again as the names of the published files.
    const StoreKey key(data, storeId, "probe", true);
    a = std::make_unique<shared::SharedStore>(key, "config", StoreComputer("probe-a", "A"), home / "home-a");
    b = std::make_unique<shared::SharedStore>(key, "config", StoreComputer("probe-b", "B"), homeB);
  }
  // The row must be written before publishing, since publish is what carries it to the other
  // computer. An outcome other than PUBLISHED counts as failure, even if nothing was thrown.
  static bool writeAndPublish(shared::SharedStore& store, const std::string& id) {
    store.write(false, std::nullopt, [&](shared::SharedStore::Tx& tx) {
      tx.put("overhead_record", id, shared::Row{{"type", std::string("probe")}, {"payload_json", std::string(R"({"type":"probe"})")}});
    });
    return store.publish() == shared::PublishOutcome::PUBLISHED;
  }
  // Sorted, so that comparing two computers does not depend on the order in which live returns
  // rows.
  static std::vector<std::string> liveIds(shared::SharedStore& store) {
    std::vector<std::string> ids;
    for (const auto& row : store.live("overhead_record")) ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// Must stay in ascending order, because it is compared with the sorted result of liveIds.
const std::vector<std::string> BOTH_ROWS = {"from-a", "from-b"};

}  // namespace

std::string sharedStores(const std::filesystem::path& home) {
  // Starts from an empty folder, so the rows and files found later can only come from this run.
  clearTree(home);
  std::filesystem::create_directories(home / "data");
  TwoComputers two(home, "00000000-0000-4000-8000-000000000000", home / "home-b");
  if (!TwoComputers::writeAndPublish(*two.a, "from-a")) throw CheckFailed("computer A did not publish");
  if (!TwoComputers::writeAndPublish(*two.b, "from-b")) throw CheckFailed("computer B did not publish");
  // A published before B had written its row, and nothing here asks for a merge, so A's read
  // itself has to bring in what B published since.
  const auto onA = TwoComputers::liveIds(*two.a);
  const auto onB = TwoComputers::liveIds(*two.b);
  if (onA != BOTH_ROWS || onB != onA) {
    throw CheckFailed("the merge read " + listText(onA) + " on A and " + listText(onB) + " on B");
  }
  const std::filesystem::path hidden = two.data / shared::SharedStore::FOLDER_NAME;
  std::vector<std::string> names;
  // Looks into subfolders too and takes regular files only. A leftover journal or temporary file
  // beside the two databases would therefore fail the exact comparison below.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(hidden)) {
    if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  if (names != std::vector<std::string>{"probe-a.db", "probe-b.db"}) {
    throw CheckFailed("the shared folder holds " + listText(names));
  }
  return "two computers published the shared config store into " + hidden.string() + " and each merged both rows back";
}

std::filesystem::path deepHome(const std::filesystem::path& start) {
  // Each level adds 61 characters, a separator and 60 letters: an absolute path of 100 grows to
  // 161, 222 and 283, then stops after three levels. A start that already has 280 or more is
  // returned unchanged.
  std::filesystem::path folder = start;
  while (text::characterCount(std::filesystem::absolute(folder).string()) < 280) folder /= std::string(60, 'd');
  return folder;
}

std::string longPaths(const std::filesystem::path& home) {
  clearTree(home);
  std::filesystem::create_directories(home / "data");
  // Only B lies deep while A keeps a short home, so the exchange also shows that a store with a
  // long path and one with a short path can read each other.
  const std::filesystem::path homeB = deepHome(home / "home-b");
  TwoComputers two(home, "00000000-0000-4000-8000-000000000001", homeB);
  if (!TwoComputers::writeAndPublish(*two.a, "from-a")) throw CheckFailed("computer A did not publish");
  if (!TwoComputers::writeAndPublish(*two.b, "from-b")) {
    throw CheckFailed("computer B did not publish from " + two.b->localFolder().string());
  }
  const auto onB = TwoComputers::liveIds(*two.b);
  if (onB != BOTH_ROWS) throw CheckFailed("computer B merged " + listText(onB));
  std::vector<std::string> problems;
  // The row comparison above does not look at peer.problem, so it is checked separately; problems
  // from several peers are gathered into one message.
  for (const auto& peer : two.b->peerList()) {
    if (peer.problem) problems.push_back(*peer.problem);
  }
  if (!problems.empty()) throw CheckFailed("computer B read A's copy as " + listText(problems));
  // onB has already been found equal to BOTH_ROWS, so matching it means A holds both rows as well.
  if (TwoComputers::liveIds(*two.a) != onB) throw CheckFailed("computer A did not merge B's row");
  const LocalStore local(homeB / "local");
  if (!local.isWritable()) throw CheckFailed("a local store at " + local.file().string() + " was not created");
  const auto working = std::filesystem::absolute(two.b->workingFile());
  return "computer B's stores past MAX_PATH (its working copy at " +
         std::to_string(text::characterCount(working.string())) +
         " characters, named " + longPathNaming(working) +
         ") published, read A's copy and merged both rows back; a local store there was created";
}

std::vector<std::string> fileChecks(const std::filesystem::path& home) {
  const std::filesystem::path live = std::filesystem::absolute(home / "live.db");
  const std::filesystem::path copy = std::filesystem::absolute(home / "published copy.db");
  // Removing a missing file is no error, so a first run and a repeated one both begin without the
  // two databases.
  std::filesystem::remove(live);
  std::filesystem::remove(copy);
  std::vector<std::string> lines;
  // The order is fixed: this call creates both files, and the two after it need the copy with its
  // known store_id.
  checkLiveDatabase(live, copy, lines);
  checkImmutableCopy(copy, lines);
  checkUnderLock(live, copy, lines);
  return lines;
}

std::string localStore(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  // The database goes together with its -wal and -shm companions. Without a row from an earlier
  // run, the first read below has to import the JSON file.
  for (const char* name : {"vesperline.db", "vesperline.db-wal", "vesperline.db-shm", "probe.json"}) {
    std::filesystem::remove(home / name);
  }
  const LocalStore store(home);
  if (!store.isWritable()) throw CheckFailed("a new local store is not writable");

  const std::filesystem::path json = home / "probe.json";
  files::writeFileDurably(json, R"({"probe":1})");
  const auto now = clock().now();
  // Joins the clock's seconds and nanoseconds and steps back one hour: second 7200 with nano 5
  // becomes 3600 s and 5 ns. The result is then converted to the file clock, which last_write_time
  // requires, so the file does not look freshly written.
  const auto hourAgo = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(now.epochSecond) + std::chrono::nanoseconds(now.nano) - std::chrono::hours(1));
  std::filesystem::last_write_time(
      json, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::file_clock::duration>(hourAgo)));

  const auto mirror = mirror::text(store, json);
  std::vector<std::string> warnings;
  {
    // The sink captures `warnings` by reference. The list is declared outside this block, so it
    // outlives the swap and the old sink is back before it goes.
    SinkSwap swap([&warnings](const std::string& text) { warnings.push_back(text); });
    const auto first = mirror.read([](const std::string& text) { return text; });
    if (first != std::optional<std::string>(R"({"probe":1})")) {
      throw CheckFailed("the first read did not return the file");
    }
    // The right value alone is not enough: a warning sent to the sink during the import fails the
    // check too.
    if (!warnings.empty()) throw CheckFailed("the local store reported: " + listText(warnings));

    // Changes the stored row to 2 while the file still says 1. The next read thereby shows its
    // source: 2 can only come from the row, 1 only from the file.
    store.write([&](local::LocalStoreDatabase& db) {
      db.queries().updateCacheEntry(R"({"probe":2})", 0, std::nullopt, 0, mirror.name(), "probe");
    });

    bool parsed = false;
    const auto second = mirror.read([&parsed](const std::string&) -> std::string {
      parsed = true;
      throw CheckFailed("the file was parsed although the store mirrors it");
    });
    // A parse failure beside stored rows is only a warning to the mirror, so the call
    // itself is what tells that the file was parsed.
    if (parsed) throw CheckFailed("the file was parsed although the store mirrors it");
    if (second != std::optional<std::string>(R"({"probe":2})")) {
      throw CheckFailed("the local store served " + orNull(second) + ", not its row");
    }
  }
  return "created the local store " + store.file().string() + " at schema " + std::to_string(local::Schema::VERSION) +
         ": a file imported, then read back from its row";
}

void clearTree(const std::filesystem::path& folder) {
  // remove_all removes a symbolic link itself and never descends through it.
  std::filesystem::remove_all(folder);
}

std::string longPathNaming(const std::filesystem::path& file, bool windows) {
  // Takes the wording from the name fileName really produces, so the report follows its length
  // limit without repeating it. An absolute path does not itself begin with "file:", so the test
  // is unambiguous.
  return SqliteNative::fileName(std::filesystem::absolute(file), windows).starts_with("file:") ? "by the \\\\?\\ URI"
                                                                                              : "by its plain path";
}

// "it's" becomes 'it''s', so an apostrophe in a folder name cannot end the literal early.
std::string sqlString(std::string_view text) { return quoteSql(text, '\''); }

std::string immutableUri(const std::filesystem::path& path) {
  std::string absolute = std::filesystem::absolute(path).generic_string();
  if (!absolute.starts_with('/')) absolute = "/" + absolute;  // "C:/x" becomes "/C:/x"
  // What a URI path may hold as it stands; "?", "#" and "%" are not among it.
  return "file://" + SqliteNative::percentEncode(absolute, "-._~/!$&'()*+,;=:@") + "?mode=ro&immutable=1";
}

std::optional<std::string> readStoreId(Connection& connection, const std::string& table) {
  // A table name cannot be a bound parameter, so it is joined into the text. On a locked database
  // the SqliteError comes from here or from next(), and checkUnderLock counts either as the
  // refusal.
  Statement s = connection.prepare("SELECT value FROM " + table + " WHERE key = 'store_id'");
  // A missing row and a NULL value both come back as nullopt; callers comparing with
  // "phase0-probe" fail on either.
  if (!s.next()) return std::nullopt;
  return s.text(0);
}

}  // namespace vesperline::store::SqliteProbe
