/*
 * Keeps this computer's rows in a working SQLite file and reads them merged with the peers'
 * copies. runWrite checks the data folder, seeds the working file from the published one, runs the
 * caller's block on a Tx inside one transaction, and marks the store dirty once something changed.
 * A read collects rows with readRows from the working file and each peer's copy, and mergeRows
 * picks a winner for each id. Opening the working file through useWorking also sets up its schema
 * and pins the identity that Tx stamps into rows as their origin.
 */
#include "store/shared/SharedStore.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "store/Fallback.h"
#include "store/LocalStore.h"
#include "store/SqliteNative.h"
#include "store/SqliteProbe.h"
#include "store/shared/SharedSchema.h"
#include "support/failures/Failures.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/version/AppVersion.h"

namespace vesperline::store::shared {

namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

// Stays at the limit, because signed overflow is undefined. At MAX the result is therefore not
// greater than v.
std::int64_t plusOne(std::int64_t v) { return v == MAX ? MAX : v + 1; }

// An empty string counts as blank, since all_of holds over nothing.
bool blank(const std::string& s) { return std::all_of(s.begin(), s.end(), text::isAsciiSpace); }

}  // namespace

// The paths are worked out from the members because the parameters have been moved from. No folder
// is made here; useWorking creates the local one when it first opens the file.
SharedStore::SharedStore(StoreKey key, const StoreSchema& schema, StoreComputer computer, std::filesystem::path home,
                         StoreOptions options)
    : key_(std::move(key)),
      schema_(schema),
      computer_(std::move(computer)),
      home_(std::move(home)),
      options_(std::move(options)),
      localFolder_(localFolderOf(key_, schema_, home_)),
      workingFile_(workingFileOf(key_, schema_, home_)),
      publishedFolder_(key_.dataFolder() / FOLDER_NAME / key_.storeId()) {}

std::filesystem::path SharedStore::localFolderOf(const StoreKey& key, const StoreSchema& schema,
                                                const std::filesystem::path& home) {
  return home / STORES_FOLDER / (schema.localPrefix() + key.localKey());
}

std::filesystem::path SharedStore::workingFileOf(const StoreKey& key, const StoreSchema& schema,
                                                const std::filesystem::path& home) {
  return localFolderOf(key, schema, home) / (schema.kind() + ".db");
}

SharedStore::SharedStore(StoreKey key, const std::string& kind, StoreComputer computer, std::filesystem::path home,
                         StoreOptions options)
    : SharedStore(std::move(key), StoreSchema::forKind(kind), std::move(computer), std::move(home),
                  std::move(options)) {}

// ---- Connections ----

ConnectionProperties SharedStore::connectionProperties(bool readOnly, int busyTimeoutMs) {
  // With a write-ahead log, NORMAL keeps the database consistent after a power loss, though the
  // last commits may be rolled back.
  return ConnectionProperties{.readOnly = readOnly, .busyTimeoutMs = busyTimeoutMs, .synchronous = "NORMAL"};
}

Connection SharedStore::open(const std::filesystem::path& file, int busyTimeoutMs) {
  return SqliteNative::connect(file, connectionProperties(false, busyTimeoutMs));
}

// A private copy is opened as immutable: SQLite then takes no locks on it and looks for no
// changes, which is right only while nothing writes to that file. Any other file goes through the
// ordinary read-only connection with its locking.
Connection SharedStore::openReadOnly(const std::filesystem::path& file, bool privateCopy) {
  ConnectionProperties properties = connectionProperties(true);
  properties.defensive = true;
  if (!privateCopy) return SqliteNative::connect(file, properties);
  SqliteNative::prepare();
  // A read-only open of a missing file fails; so must the immutable one.
  if (!std::filesystem::exists(file)) {
    throw SqliteError(14 /* SQLITE_CANTOPEN */, "cannot open " + file.string() + ": no such file");
  }
  return Connection::open(SqliteProbe::immutableUri(file), properties);
}

std::map<std::string, std::string> SharedStore::readMetaMap(Connection& connection) {
  Statement s = connection.prepare("SELECT key, value FROM store_meta");
  std::map<std::string, std::string> out;
  while (s.next()) {
    // A file from outside may break the NOT NULL rules; such a row is not a meta value.
    auto k = s.text(0);
    auto v = s.text(1);
    if (k && v) out[*k] = *v;
  }
  return out;
}

std::optional<std::string> SharedStore::metaIn(const std::map<std::string, std::string>& values,
                                               const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Gives the first row only: "ok" for a sound file, otherwise the first problem found. Unlike
// integrity_check, quick_check does not compare the indexes with their tables, which makes it
// faster.
std::optional<std::string> SharedStore::quickCheck(Connection& connection) {
  Statement s = connection.prepare("PRAGMA quick_check");
  if (!s.next()) return std::nullopt;
  return s.text(0);
}

std::optional<std::string> SharedStore::integrityCheck(Connection& connection) {
  Statement s = connection.prepare("PRAGMA integrity_check");
  if (!s.next()) return std::nullopt;
  return s.text(0);
}

std::string SharedStore::sqlString(std::string_view text) { return SqliteProbe::sqlString(text); }

// Reads a whole decimal number or nothing: "42" gives 42, while "12x", " 5" and an empty text give
// nothing.
std::optional<std::int64_t> SharedStore::metaInteger(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* first = text->data();
  const char* last = first + text->size();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // Tested before the error code, since from_chars passes over all the digits even of a number
  // that does not fit. So "99999999999999999999" gets past this line and becomes MAX, and the same
  // with a minus sign becomes MIN.
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return (*text)[0] == '-' ? MIN : MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// ---- The working copy ----

std::int64_t SharedStore::userVersion(OneConnectionDriver& driver) {
  return driver.executeQuery("PRAGMA user_version", {}, [](Statement& c) -> std::int64_t {
    if (!c.next()) return 0;
    return c.int64(0).value_or(0);
  });
}

// Brings the working file up to this schema's version and answers whether it may be written.
bool SharedStore::ensureSchema(OneConnectionDriver& driver) {
  db::SharedStoreDatabase database(driver);
  const auto& sql = schema_.sqlSchema();
  // This first look needs no transaction, so opening a file that is already up to date does not
  // wait for the write lock.
  if (userVersion(driver) < sql.version) {
    database.transaction([&] {
      const std::int64_t version = userVersion(driver);  // another process may have set it up meanwhile
      if (version >= sql.version) return;
      auto& q = database.queries();
      // SQLite gives a new database the user_version 0, so 0 means that no tables have been made
      // yet. The identity and the zero counters are recorded only then; a migration leaves them as
      // they are.
      if (version == 0) {
        sql.create(driver);
        q.insertMeta("store_kind", schema_.kind());
        q.insertMeta("store_id", key_.storeId());
        q.insertMeta("computer_slug", computer_.slug());
        q.insertMeta("computer_name", computer_.name());
        q.insertMeta("config_stem", key_.stem());
        q.insertMeta("created_by_version", version::appVersion());
        q.insertMeta("generation", "0");
        q.insertMeta("hlc", "0");
      } else {
        sql.migrate(driver, version, sql.version);
      }
      for (const auto& [name, addedIn] : schema_.features()) q.insertFeature(name, addedIn);
      driver.execute("PRAGMA user_version = " + std::to_string(sql.version));
    });
  }
  // Also checked for a file of a newer version, which skips the block above. One unknown feature
  // makes the file read-only for this program instead of failing the open.
  for (const auto& feature : database.queries().features()) {
    if (!schema_.knowsFeature(feature.name)) return false;
  }
  return true;
}

// The slug recorded in the file wins over the one in computer_, so rows and the published file
// keep their origin even if the computer's own record changes. Without a valid recorded slug
// nothing is pinned; a blank name alone is filled from computer_.
void SharedStore::pinIdentity(db::SharedStoreQueries& queries) {
  const auto slug = meta(queries, "computer_slug");
  if (!slug || !isSlug(*slug)) return;
  auto name = meta(queries, "computer_name");
  if (!name || blank(*name)) name = computer_.name();
  identity_.store(std::make_shared<const StoreComputer>(*slug, *name, std::nullopt));
}

// Opens the working file for one block and closes it afterwards. The journal mode and the schema
// are settled inside the retried step, so a file another process holds busy is tried again within
// the budget before the block ever runs.
void SharedStore::useWorking(const std::function<void(OneConnectionDriver&, bool)>& block) {
  std::filesystem::create_directories(localFolder_);
  auto [driver, writable] = openRetryingBusy(
      [&] { return open(workingFile_, options_.busyTimeoutMs); },
      [&](OneConnectionDriver& d) {
        d.executeQuery("PRAGMA journal_mode=WAL", {}, [](Statement& c) { return c.next(); });
        return ensureSchema(d);
      },
      options_.busyBudgetMs, options_.busyTiming ? *options_.busyTiming : defaultBusyTiming());
  try {
    db::SharedStoreQueries queries(*driver);
    pinIdentity(queries);
    block(*driver, writable);
  } catch (...) {
    // The block's failure is the one the caller hears of.
    bestEffort([&d = *driver] { d.close(); });
    throw;
  }
  // Outside the try, so that a failure to close after a successful block reaches the caller.
  driver->close();
}

// Answers the pinned identity when there is one. Otherwise it opens the working file once, as that
// access pins what the file records.
StoreComputer SharedStore::identity() {
  if (auto pinned = identity_.load()) return *pinned;
  std::error_code ec;
  // Opening would create a missing file, and asking for the identity must not do that.
  if (std::filesystem::exists(workingFile_, ec)) {
    // Unknown for now when it fails: this computer's own record stands in.
    bestEffort([&] { withWorking([](OneConnectionDriver&, Connection&, bool) {}); });
  }
  if (auto pinned = identity_.load()) return *pinned;
  return computer_;
}

std::filesystem::path SharedStore::publishedFile() {
  return publishedFolder_ / schema_.publishedName(identity().slug());
}

// Seeds first, as runWrite does, so that the answer is about the file a write would meet.
bool SharedStore::isWritable() {
  seedFromPublished();
  return withWorking([](OneConnectionDriver&, Connection&, bool writable) { return writable; });
}

std::optional<std::string> SharedStore::meta(db::SharedStoreQueries& queries, const std::string& key) {
  return queries.metaValue(key);
}

// The lookup and the write are two statements, so the caller's transaction has to hold them
// together, as runWrite's does.
void SharedStore::putMeta(db::SharedStoreQueries& queries, const std::string& key, const std::string& value) {
  if (queries.metaValue(key)) {
    queries.updateMeta(value, key);
  } else {
    queries.insertMeta(key, value);
  }
}

// ---- The data folder ----

FolderClaim SharedStore::folderClaim() const { return schema_.owns(key_.dataFolder(), key_.storeId()); }

// Gone and unreachable are thrown as different types, so a caller can tell a folder that was lost
// from one that may come back.
void SharedStore::requireFolder() const {
  switch (folderClaim()) {
    case FolderClaim::OWNED:
      return;
    case FolderClaim::GONE:
      throw FolderGone(key_.dataFolder().string() + " is no longer the data folder of store " + key_.storeId());
    case FolderClaim::UNREACHABLE:
      throw FolderUnreachable(key_.dataFolder().string() + " cannot be reached to check it is still store " +
                              key_.storeId() + "'s");
  }
}

// Makes the last level only. A missing parent is reported as FolderGone, so a data folder that has
// been removed is not brought back by a write into it.
void SharedStore::createOneLevel(const std::filesystem::path& folder) const {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  // create_directory also answers false when another process made the folder in the meantime, so
  // its presence is checked again before this counts as a failure.
  if (std::filesystem::create_directory(folder, ec) || std::filesystem::is_directory(folder)) return;
  if (!std::filesystem::exists(folder.parent_path())) throw FolderGone(key_.dataFolder().string() + " is gone");
  throw std::filesystem::filesystem_error("cannot create the folder", folder, ec);
}

void SharedStore::warn(const std::string& text) const { LocalStore::warn("shared store: " + text); }

// Uses computer_ when nothing is pinned yet instead of calling identity, which could open the
// working file just to print a line.
std::string SharedStore::text() const {
  const auto pinned = identity_.load();
  return "SharedStore(" + kind() + ", " + key_.text() + ", " + (pinned ? pinned->slug() : computer_.slug()) + ")";
}

// ---- Writes ----

std::int64_t SharedStore::nextHlcAfter(std::int64_t last, std::int64_t wallMillis) {
  // The milliseconds sit above HLC_LOGICAL_BITS low bits that serve as a counter. If the shifted
  // time is W and last is W + 4, the result is W + 5; once the clock has moved past last, the
  // result is the new shifted time. A clock set back therefore never lowers a stamp, and
  // REAL_HLC_FLOOR is the least one given.
  std::int64_t wall = 0;
  if (wallMillis > 0) wall = wallMillis > (MAX >> HLC_LOGICAL_BITS) ? MAX : wallMillis << HLC_LOGICAL_BITS;
  return std::max({wall, plusOne(last), REAL_HLC_FLOOR});
}

// The greatest stamp whose high part is this millisecond: all the low bits are set. A negative
// time counts as 0.
std::int64_t SharedStore::lastHlcAt(std::int64_t epochMs) {
  // At equality the shift below would give MAX as well; beyond it the shift would overflow.
  if (epochMs >= (MAX >> HLC_LOGICAL_BITS)) return MAX;
  return (std::max<std::int64_t>(epochMs, 0) << HLC_LOGICAL_BITS) | ((std::int64_t{1} << HLC_LOGICAL_BITS) - 1);
}

std::int64_t SharedStore::wallMillis() const {
  const text::Instant now = options_.clock ? options_.clock->now() : clock().now();
  // Seconds too large to multiply by 1000 become the limit on their side. Otherwise 2 seconds and
  // 500,000,000 nanoseconds give 2500.
  if (now.epochSecond > MAX / 1000 || now.epochSecond < MIN / 1000) return now.epochSecond > 0 ? MAX : MIN;
  return now.epochSecond * 1000 + now.nano / 1'000'000;
}

// The last stamp is kept in hlc_, so two rows written in the same millisecond still get different
// stamps. runWrite stores it in the file at the end.
std::int64_t SharedStore::Tx::nextHlc() {
  hlc_ = nextHlcAfter(hlc_, store_.wallMillis());
  return hlc_;
}

Row SharedStore::Tx::header(const std::string& id, bool deleted) {
  // The working copy's access pinned the identity just before this transaction began, so
  // what identity would answer is known without opening the file a second time.
  const auto pinned = store_.identity_.load();
  const std::string slug = pinned ? pinned->slug() : store_.computer_.slug();
  const std::int64_t stamp = nextHlc();
  return Row{{SharedSchema::ID, id},
             {SharedSchema::ORIGIN, slug},
             {SharedSchema::HLC, stamp},
             {SharedSchema::DELETED, std::int64_t{deleted ? 1 : 0}}};
}

void SharedStore::Tx::put(const std::string& table, const std::string& id, Row values) {
  // Header columns given by the caller are dropped, as header appends its own; otherwise a name
  // would stand twice in the SQL.
  std::erase_if(values, [](const auto& entry) { return SharedSchema::isHeader(entry.first); });
  for (auto& entry : header(id, false)) values.push_back(std::move(entry));
  upsert(table, std::move(values));
}

// Writes a row with the origin and clock it already carries, where put would stamp new ones.
void SharedStore::Tx::putRaw(const std::string& table, Row row) {
  std::optional<std::int64_t> taken;
  // Read before the row is moved into upsert.
  if (const ColumnValue* v = findValue(row, SharedSchema::HLC)) taken = longOf(*v);
  upsert(table, std::move(row));
  // Later stamps of this transaction have to be greater than the clock just taken in.
  if (taken && *taken > hlc_) hlc_ = *taken;
}

// Updates the row with this id or inserts it. An update sets only the columns given, so the others
// keep their values. Columns the schema does not know are left out.
void SharedStore::Tx::upsert(const std::string& table, Row row) {
  row = SharedSchema::withoutPayload(table, std::move(row));
  const auto& known = store_.schema().columns(table);  // refuses a table of another kind
  // Points into row, which must not be changed from here on.
  std::vector<const std::pair<std::string, ColumnValue>*> cols;
  for (const auto& entry : row) {
    if (std::find(known.begin(), known.end(), entry.first) != known.end()) cols.push_back(&entry);
  }
  const ColumnValue* idValue = findValue(row, SharedSchema::ID);
  const std::string* id = idValue == nullptr ? nullptr : std::get_if<std::string>(idValue);
  if (id == nullptr) throw std::logic_error("a " + table + " row with no id");

  // The table name is one the kind lists (checked above); every value is bound.
  bool exists = false;
  {
    Statement s = conn_.prepare("SELECT 1 FROM " + table + " WHERE id = ?");
    s.bind(1, *id);
    exists = s.next();
  }
  if (exists) {
    std::string sql = "UPDATE " + table + " SET ";
    bool first = true;
    for (const auto* c : cols) {
      if (c->first == SharedSchema::ID) continue;
      sql += (first ? "" : ", ") + SharedSchema::q(c->first) + " = ?";
      first = false;
    }
    sql += " WHERE id = ?";
    if (first) {
      changed_ = true;  // nothing besides the id to set: the row stands as it is
      return;
    }
    Statement s = conn_.prepare(sql);
    // Values are bound in the order the column names were written, skipping the id in both loops;
    // the id takes the last place, for the WHERE.
    int i = 1;
    for (const auto* c : cols) {
      if (c->first != SharedSchema::ID) bindValue(s, i++, c->second);
    }
    s.bind(i, *id);
    s.run();
  } else {
    std::string names;
    std::string marks;
    for (const auto* c : cols) {
      names += (names.empty() ? "" : ", ") + SharedSchema::q(c->first);
      marks += marks.empty() ? "?" : ", ?";
    }
    Statement s = conn_.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    int i = 1;
    for (const auto* c : cols) bindValue(s, i++, c->second);
    s.run();
  }
  changed_ = true;
}

bool SharedStore::Tx::hasOwn(const std::string& table, const std::string& id) {
  // The table name goes into the SQL as text, so it has to be one the schema lists.
  if (!store_.schema().hasTable(table)) {
    throw std::invalid_argument(table + " is not a " + store_.kind() + " store table");
  }
  Statement s = conn_.prepare("SELECT 1 FROM " + table + " WHERE id = ? AND deleted = 0");
  s.bind(1, id);
  return s.next();
}

// Rows as stored in the working file, tombstones included and peers left out.
std::vector<SourceRow> SharedStore::Tx::own(const std::string& table) {
  return readRows(conn_, table, store_.schema().columns(table));
}

// With observePeers, the clock starts at no less than the highest peer clock, so new rows outrank
// what those peers have written. A generationFloor makes the stored generation pass that number
// even if the block changes nothing.
void SharedStore::runWrite(bool observePeers, std::optional<std::int64_t> generationFloor,
                           const std::function<void(Tx&)>& block) {
  requireFolder();
  seedFromPublished();
  std::int64_t observed = 0;
  if (observePeers) {
    for (const auto& peer : peersNow()) observed = std::max(observed, peer.hlc);
  }
  bool changed = false;
  withWorking([&](OneConnectionDriver& driver, Connection& conn, bool writable) {
    if (!writable) {
      throw ReadOnlyStore(workingFile_.string() +
                          " names a feature this Vesperline does not know; it is read-only to this version");
    }
    db::SharedStoreDatabase database(driver);
    database.transaction([&] {
      auto& q = database.queries();
      // The stored clock counts too, so stamps go on rising across runs even if the computer's
      // clock was set back.
      const std::int64_t start = std::max(observed, metaInteger(meta(q, "hlc")).value_or(0));
      if (!payloadScrubbed_.load()) scrubTombstonePayloads(conn);
      Tx tx(conn, *this, start);
      block(tx);
      const std::int64_t generation = metaInteger(meta(q, "generation")).value_or(0);
      // With generation 5, floor 9 and no change, base is 9 and 10 is stored. With no floor and no
      // change, nothing is recorded and the store is not marked dirty.
      if (tx.changed() || (generationFloor && generation <= *generationFloor)) {
        const std::int64_t base = generationFloor ? std::max(generation, *generationFloor) : generation;
        putMeta(q, "generation", std::to_string(plusOne(base)));
        putMeta(q, "hlc", std::to_string(tx.hlc()));
        putWritersMeta(q);
        changed = true;
      }
    });
  });
  // Only after the transaction has ended without an exception, so a failed write leaves no dirty
  // mark.
  if (changed) markDirty();
}

// ---- Reads ----

std::vector<SourceRow> SharedStore::readRows(Connection& connection, const std::string& table,
                                             const std::vector<std::string>& known) {
  // A copy from outside may define the name as a view or a virtual table, whose reads
  // run code of the file's choosing: only a plain table is read.
  {
    Statement s = connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    s.bind(1, table);
    if (!s.next()) return {};
    // SQLite lists virtual tables under the type 'table' as well, so the statement that made them
    // has to tell them apart.
    const std::string sql = text::toUpperCase(s.text(0).value_or(""));
    if (sql.starts_with("CREATE VIRTUAL")) return {};
  }
  std::set<std::string> present;
  {
    Statement s = connection.prepare("PRAGMA table_info(" + table + ")");
    while (s.next()) {
      if (auto name = s.text(1)) present.insert(*name);
    }
  }
  // Without an id column no row could be matched with other copies.
  if (present.empty() || present.count(SharedSchema::ID) == 0) return {};
  std::vector<std::string> has;
  std::string select;
  for (const auto& column : known) {
    if (!select.empty()) select += ", ";
    if (present.count(column) > 0) {
      has.push_back(column);
      select += SharedSchema::q(column);
    } else {
      // A column the table lacks is selected as NULL, so result column i always belongs to
      // known[i]. The list in has keeps the difference from a stored NULL.
      select += "NULL AS " + SharedSchema::q(column);
    }
  }
  Statement s = connection.prepare("SELECT " + select + " FROM " + table);
  std::vector<SourceRow> rows;
  while (s.next()) {
    SourceRow row;
    row.values.reserve(known.size());
    for (std::size_t i = 0; i < known.size(); ++i) row.values.emplace_back(known[i], readValue(s, static_cast<int>(i)));
    // Every writer stores a text id; a row of a foreign file without one is no row.
    const ColumnValue* id = findValue(row.values, SharedSchema::ID);
    if (id == nullptr || !std::holds_alternative<std::string>(*id)) continue;
    row.has = has;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Joins the copies of each id into one row. The newest copy decides the origin, the clock and
// whether the row is deleted, while each column comes from the newest copy whose table has it.
std::vector<MergedRow> SharedStore::mergeRows(const std::vector<SourceRow>& rows,
                                              const std::vector<std::string>& known) {
  std::vector<std::vector<const SourceRow*>> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : rows) {
    const auto [it, fresh] = index.emplace(row.id(), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&row);
  }
  std::vector<MergedRow> out;
  out.reserve(groups.size());
  for (auto& group : groups) {
    // Newest first; with equal clocks the greater origin wins, so "b" beats "a". The rule uses
    // only what the rows hold, so the order in which peers are read does not decide between
    // different origins.
    std::stable_sort(group.begin(), group.end(), [](const SourceRow* a, const SourceRow* b) {
      const auto ha = a->hlc();
      const auto hb = b->hlc();
      if (ha != hb) return ha > hb;
      return a->origin() > b->origin();
    });
    const SourceRow& winner = *group.front();
    MergedRow m;
    m.id = winner.id();
    m.origin = winner.origin();
    m.hlc = winner.hlc();
    m.firstHlc = m.hlc;
    for (const auto* r : group) m.firstHlc = std::min(m.firstHlc, r->hlc());
    const ColumnValue* deleted = findValue(winner.values, SharedSchema::DELETED);
    m.deleted = deleted != nullptr && isNonZeroNumber(*deleted);
    m.values.reserve(known.size());
    for (const auto& column : known) {
      ColumnValue value;
      for (const auto* r : group) {
        if (r->hasColumn(column)) {
          if (const ColumnValue* v = findValue(r->values, column)) value = *v;
          // Stops at the first copy that has the column, even if it holds NULL there. If a copy of
          // clock 20 lacks the column and one of clock 10 has it, the value comes from the older
          // one.
          break;
        }
      }
      m.values.emplace_back(column, std::move(value));
    }
    if (winner.has.size() != known.size()) {
      for (const auto& column : known) {
        if (!winner.hasColumn(column)) m.newestLacks.push_back(column);
      }
    }
    out.push_back(std::move(m));
  }
  // Sorted by the smallest clock seen for the id, so a later edit does not move a row as long as
  // its oldest copy remains. Origin and id settle ties.
  std::sort(out.begin(), out.end(), [](const MergedRow& a, const MergedRow& b) {
    if (a.firstHlc != b.firstHlc) return a.firstHlc < b.firstHlc;
    if (a.origin != b.origin) return a.origin < b.origin;
    return a.id < b.id;
  });
  return out;
}

// Overwrites the header columns with the merge's own fields, so the row to store agrees with them
// and deleted becomes a plain 0 or 1.
Row SharedStore::storedRow(const MergedRow& row) {
  Row values = row.values;
  setValue(values, SharedSchema::ID, row.id);
  setValue(values, SharedSchema::ORIGIN, row.origin);
  setValue(values, SharedSchema::HLC, row.hlc);
  setValue(values, SharedSchema::DELETED, std::int64_t{row.deleted ? 1 : 0});
  return values;
}

std::vector<MergedRow> SharedStore::merged(const std::string& table) {
  const auto& known = schema_.columns(table);
  std::vector<SourceRow> rows;
  // When seeding answers false, the working file is not opened and the peers' rows stand alone.
  if (seedFromPublished()) {
    withWorking([&](OneConnectionDriver&, Connection& conn, bool) {
      auto own = readRows(conn, table, known);
      rows.insert(rows.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    });
  }
  for (const auto& peer : peersNow()) {
    orFallBack(
        [&] {
          Connection conn = openReadOnly(peer.file, true);
          auto theirs = readRows(conn, table, known);
          conn.close();
          // Added only after the whole table has been read and the file closed, so a peer that
          // fails midway adds none of its rows and the others are still merged.
          rows.insert(rows.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
        },
        [&](const std::exception_ptr& failure) {
          warn("could not read " + peer.slug + "'s last good copy " + peer.file.string() + ": " +
               failures::failureText(failure));
        });
  }
  return mergeRows(rows, known);
}

std::vector<MergedRow> SharedStore::live(const std::string& table) {
  auto rows = merged(table);
  // Removed after the merge, since a tombstone first has to win over older live copies of its id.
  std::erase_if(rows, [](const MergedRow& r) { return r.deleted; });
  return rows;
}

std::vector<MergedRow> SharedStore::ownLive(const std::string& table) {
  if (!seedFromPublished()) return {};
  const auto& known = schema_.columns(table);
  auto rows = withWorking(
      [&](OneConnectionDriver&, Connection& conn, bool) { return mergeRows(readRows(conn, table, known), known); });
  std::erase_if(rows, [](const MergedRow& r) { return r.deleted; });
  return rows;
}

std::string SharedStore::noticeLine(const std::string& name, const std::string& state, bool goodCopyExists) {
  // This state implies a good copy that was newer, so goodCopyExists is not asked.
  if (state == "older") return name + "'s copy was older than the last good copy; using the last good copy.";
  if (state == "busy") {
    return name + (goodCopyExists ? "'s copy is busy; using the last good copy."
                                  : "'s copy is busy; it is left out until it can be copied.");
  }
  // Compared by its beginning, so the state may carry more text after it. States that match none
  // of these tests are reported as unreadable.
  if (state.starts_with(TOO_LARGE)) {
    return name + (goodCopyExists ? "'s copy is too large to keep beside the others; using the last good copy."
                                  : "'s copy is too large to keep beside the others; it is left out.");
  }
  return name + (goodCopyExists ? "'s copy was unreadable; using the last good copy."
                                : "'s copy was unreadable; it is left out until it reads.");
}

}  // namespace vesperline::store::shared
