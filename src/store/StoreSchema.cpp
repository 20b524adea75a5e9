/*
 * Describes the kinds of shared store and answers questions about them. The constructor checks the
 * file suffix and the table subsets, so the other methods can rely on both. The built-in kinds are
 * built on first use and found by name through builtInOrNull, which forKind turns into an
 * exception when there is no match. Column names are not listed here: columnsByTable builds the
 * kind's schema in a scratch database and reads them back, and columns searches that result.
 * publishedName and slugOf go opposite ways between a writer slug and a file name, using the same
 * suffix.
 */
#include "store/StoreSchema.h"

#include <algorithm>
#include <stdexcept>

#include "store/Fallback.h"
#include "store/OneConnectionDriver.h"
#include "store/SqliteNative.h"
#include "store/StoreComputer.h"
#include "store/shared/SharedSchema.h"
#include "support/version/AppVersion.h"

namespace vesperline::store {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

StoreSchema::StoreSchema(std::string kind, std::string publishedSuffix, std::string localPrefix,
                         std::vector<std::string> tables, shared::db::SqlSchema sqlSchema, Features features,
                         std::vector<std::string> keptTables, OwnsFolder ownsFolder,
                         std::vector<std::string> frozenTables,
                         std::map<std::string, std::set<std::string>> featureColumns)
    : kind_(std::move(kind)),
      publishedSuffix_(std::move(publishedSuffix)),
      localPrefix_(std::move(localPrefix)),
      tables_(std::move(tables)),
      sqlSchema_(sqlSchema),
      features_(std::move(features)),
      keptTables_(std::move(keptTables)),
      ownsFolder_(std::move(ownsFolder)),
      frozenTables_(std::move(frozenTables)),
      featureColumns_(std::move(featureColumns)) {
  // The checks read the members, not the parameters, because the parameters were already moved
  // from in the initializer list.
  if (!publishedSuffix_.ends_with(".db")) {
    throw std::invalid_argument("a published store file ends in .db, not " + publishedSuffix_);
  }
  for (const auto& t : keptTables_) {
    if (!contains(tables_, t)) throw std::invalid_argument("a kept table must be one of the kind's tables");
  }
  for (const auto& t : frozenTables_) {
    if (!contains(tables_, t)) throw std::invalid_argument("a frozen table must be one of the kind's tables");
  }
}

const StoreSchema::Features& StoreSchema::SHARED_FEATURES() {
  // Allocated once and never deleted, so references stay usable even while other static objects
  // are being destroyed. The language makes the first initialization thread-safe. The built-in
  // kinds below are held the same way.
  static const auto& f = *new Features{{"shared-stores", version::appVersion()}};
  return f;
}

const std::vector<std::string>& StoreSchema::CONFIG_KINDS() {
  static const auto& k = *new std::vector<std::string>{"config", "plans", "documents"};
  return k;
}

const StoreSchema& StoreSchema::CONFIG() {
  static const auto& s = *new StoreSchema("config", ".db", "", shared::SharedSchema::CONFIG_TABLES(), shared::db::SHARED_SCHEMA,
                             SHARED_FEATURES(), {"forecast_fetch"}, {}, {}, {});
  return s;
}

// The frozen tables are the whole documents list, so the constructor accepts this kind only while
// PLANS_TABLES contains each documents table. If the two lists drift apart, the first call to
// PLANS throws.
const StoreSchema& StoreSchema::PLANS() {
  static const auto& s = *new StoreSchema("plans", ".plans.db", "", shared::SharedSchema::PLANS_TABLES(),
                             shared::db::SHARED_SCHEMA, SHARED_FEATURES(), {"plan_export"}, {},
                             shared::SharedSchema::DOCUMENTS_TABLES(), {});
  return s;
}

const StoreSchema& StoreSchema::DOCUMENTS() {
  static const auto& s = *new StoreSchema("documents", ".documents.db", "", shared::SharedSchema::DOCUMENTS_TABLES(),
                             shared::db::SHARED_SCHEMA, SHARED_FEATURES(), {}, {}, {}, {});
  return s;
}

const StoreSchema& StoreSchema::forKind(const std::string& name) {
  if (const StoreSchema* kind = builtInOrNull(name)) return *kind;
  throw unknownKind(name);
}

// The match is exact and case-sensitive: "plans" gives the constant, "Plans" gives null. Only the
// kind asked for is constructed, and the pointer refers to a process-wide object that the caller
// must not delete.
const StoreSchema* StoreSchema::builtInOrNull(const std::string& name) {
  if (name == "config") return &CONFIG();
  if (name == "plans") return &PLANS();
  if (name == "documents") return &DOCUMENTS();
  return nullptr;
}

// Returns the exception instead of throwing it, so the throw stays visible at the call site.
std::logic_error StoreSchema::unknownKind(const std::string& name) {
  return std::logic_error("no built-in shared-store kind '" + name + "'");
}

bool StoreSchema::knowsFeature(const std::string& name) const {
  return std::any_of(features_.begin(), features_.end(), [&](const auto& f) { return f.first == name; });
}

bool StoreSchema::hasTable(const std::string& table) const { return contains(tables_, table); }

const std::vector<std::pair<std::string, std::vector<std::string>>>& StoreSchema::columnsByTable() const {
  return columnsByTable_.get([this] {
    SqliteNative::prepare();
    // SQLite keeps a ":memory:" database private to its connection and drops it on close, so no
    // store file is touched.
    OneConnectionDriver driver(Connection::open(":memory:"));
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    try {
      sqlSchema_.create(driver);
      for (const auto& table : tables_) {
        auto names = tableColumns(driver.connection(), table);
        if (names.empty()) throw std::invalid_argument(kind_ + " schema has no table " + table);
        out.emplace_back(table, std::move(names));
      }
    } catch (...) {
      // The scratch connection is closed on failure too, and the original exception then goes on
      // to the caller.
      driver.connection().close();
      throw;
    }
    driver.close();
    return out;
  });
}

const std::vector<std::string>& StoreSchema::columns(const std::string& table) const {
  // Checked first so that an unknown table is refused without building the scratch database. A
  // table that passes has an entry in columnsByTable, which adds one for each item of tables_.
  if (!hasTable(table)) throw std::logic_error(table + " is not a " + kind_ + " store table");
  for (const auto& [name, cols] : columnsByTable()) {
    if (name == table) return cols;
  }
  throw std::logic_error(table + " is not a " + kind_ + " store table");
}

shared::FolderClaim StoreSchema::owns(const std::filesystem::path& dataFolder, const std::string& storeId) const {
  // An empty callback means the kind has no test of its own. The three built-in kinds pass none,
  // so they answer OWNED for whatever folder and store id they are given.
  if (!ownsFolder_) return shared::FolderClaim::OWNED;
  // A test that fails cannot tell.
  return orFallBack([&] { return ownsFolder_(dataFolder, storeId); }, [] { return shared::FolderClaim::UNREACHABLE; });
}

std::string StoreSchema::publishedName(const std::string& slug) const { return slug + publishedSuffix_; }

std::optional<std::string> StoreSchema::slugOf(const std::string& fileName) const {
  if (!fileName.ends_with(publishedSuffix_)) return std::nullopt;
  // The subtraction cannot wrap, because the name is known to end in the suffix. With ".plans.db"
  // (9 characters), "rig.plans.db" (12) leaves the first 3, "rig".
  std::string rest = fileName.substr(0, fileName.size() - publishedSuffix_.size());
  // The suffix alone does not settle the kind: "rig.plans.db" also ends in the config suffix ".db"
  // and would leave "rig.plans", so the remainder must still pass as a slug.
  if (!isSlug(rest)) return std::nullopt;
  return rest;
}

std::string StoreSchema::text() const { return "StoreSchema(" + kind_ + ")"; }

std::vector<std::string> StoreSchema::tableColumns(Connection& connection, const std::string& table) {
  // The table name is one of our own constants; PRAGMA takes no bound parameter.
  Statement s = connection.prepare("PRAGMA table_info(" + table + ")");
  // Each row of table_info describes one column, in declared order, with the column's name at
  // index 1.
  std::vector<std::string> names;
  while (s.next()) names.push_back(s.text(1).value_or(""));
  return names;
}

}  // namespace vesperline::store
