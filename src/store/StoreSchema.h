#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/Once.h"
#include "store/Sqlite.h"
#include "store/shared/SharedErrors.h"
#include "store/shared/db/SharedStoreDatabase.h"

namespace vesperline::store {

// One kind of shared store: which replicated tables it holds, how its published files
// are named, which tables a copied config takes over, and which schema features a writer
// must know. Immutable; the three built-in kinds are process-wide constants.
class StoreSchema {
 public:
  using Features = std::vector<std::pair<std::string, std::string>>;  // name -> added_in, in order
  using OwnsFolder = std::function<shared::FolderClaim(const std::filesystem::path&, const std::string&)>;

  // Throws std::invalid_argument when the suffix does not end in ".db", or a kept or
  // frozen table is not one of the tables.
  StoreSchema(std::string kind, std::string publishedSuffix, std::string localPrefix, std::vector<std::string> tables,
              shared::db::SqlSchema sqlSchema, Features features, std::vector<std::string> keptTables,
              OwnsFolder ownsFolder, std::vector<std::string> frozenTables,
              std::map<std::string, std::set<std::string>> featureColumns);

  static const StoreSchema& CONFIG();
  static const StoreSchema& PLANS();
  static const StoreSchema& DOCUMENTS();
  // "shared-stores" -> the application version.
  static const Features& SHARED_FEATURES();
  // The kinds of one session config, in order: "config", "plans", "documents".
  static const std::vector<std::string>& CONFIG_KINDS();

  // The built-in kind of that exact name; std::logic_error (unknownKind) for any other.
  static const StoreSchema& forKind(const std::string& name);
  // The same kind; none for any other.
  static const StoreSchema* builtInOrNull(const std::string& name);
  // What forKind fails with for a name that is no built-in kind.
  static std::logic_error unknownKind(const std::string& name);

  const std::string& kind() const { return kind_; }
  const std::string& publishedSuffix() const { return publishedSuffix_; }
  const std::string& localPrefix() const { return localPrefix_; }
  const std::vector<std::string>& tables() const { return tables_; }
  const shared::db::SqlSchema& sqlSchema() const { return sqlSchema_; }
  const Features& features() const { return features_; }
  const std::vector<std::string>& keptTables() const { return keptTables_; }
  const std::vector<std::string>& frozenTables() const { return frozenTables_; }
  const std::map<std::string, std::set<std::string>>& featureColumns() const { return featureColumns_; }
  bool knowsFeature(const std::string& name) const;
  bool hasTable(const std::string& table) const;

  // The table's columns in declared order, the row header first; std::logic_error
  // "<table> is not a <kind> store table" for a table the kind does not have.
  const std::vector<std::string>& columns(const std::string& table) const;
  // Every table's columns, learned once from an in-memory database built with the schema.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& columnsByTable() const;

  // The kind's own answer, or OWNED for a kind without an ownership test.
  shared::FolderClaim owns(const std::filesystem::path& dataFolder, const std::string& storeId) const;
  // slug + publishedSuffix.
  std::string publishedName(const std::string& slug) const;
  // The writer slug a published file's name carries, or none.
  std::optional<std::string> slugOf(const std::string& fileName) const;
  // "StoreSchema(config)"
  std::string text() const;

  // The table's column names in declared order (none for a missing table).
  static std::vector<std::string> tableColumns(Connection& connection, const std::string& table);

 private:
  std::string kind_;
  std::string publishedSuffix_;
  std::string localPrefix_;
  std::vector<std::string> tables_;
  shared::db::SqlSchema sqlSchema_;
  Features features_;
  std::vector<std::string> keptTables_;
  OwnsFolder ownsFolder_;
  std::vector<std::string> frozenTables_;
  std::map<std::string, std::set<std::string>> featureColumns_;
  Once<std::vector<std::pair<std::string, std::vector<std::string>>>> columnsByTable_;
};

}  // namespace vesperline::store
