// Feeds arbitrary bytes as a store file from another computer: the check a peer's copy
// must pass before it is kept, opening it read-only and defensively, its quick check,
// its meta values, the rows of every table of every kind and their merge must never
// crash or hang; a failure may only be SQLite's own answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFolder.h"
#include "store/StoreComputer.h"
#include "store/StoreKey.h"
#include "store/StoreSchema.h"
#include "store/shared/SharedStore.h"
#include "support/files/Files.h"

namespace store = vesperline::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzFolder folder("vesperline-store-copy-fuzz");
  const auto file = folder.path / "peer.db";
  vesperline::files::writeFileDurably(file, std::string_view(reinterpret_cast<const char*>(data), size));
  static store::shared::SharedStore peerOf(store::StoreKey(folder.path / "data", "Ab-1", "night", true), "config",
                                           store::StoreComputer("pc-a", "PC A"), folder.path / "home");
  try {
    // Exactly one of a kept copy and a problem text.
    const auto [copy, problem] = peerOf.checkCopy(file, "ab-1", "pc-a");
    if (copy.has_value() == problem.has_value()) __builtin_trap();
  } catch (const store::SqliteError&) {
  }
  try {
    store::Connection conn = store::shared::SharedStore::openReadOnly(file, true);
    {
      store::Statement check = conn.prepare("PRAGMA quick_check");
      while (check.next()) {
      }
    }
    try {
      (void)store::shared::SharedStore::readMetaMap(conn);
    } catch (const store::SqliteError&) {
      // A file without store_meta still has its tables read below.
    }
    for (const auto* kind : {&store::StoreSchema::CONFIG(), &store::StoreSchema::PLANS()}) {
      for (const auto& table : kind->tables()) {
        const auto& known = kind->columns(table);
        try {
          const auto rows = store::shared::SharedStore::readRows(conn, table, known);
          // The same rows twice, as two copies of one write: the merge must keep one each.
          std::vector<store::shared::SourceRow> both = rows;
          both.insert(both.end(), rows.begin(), rows.end());
          (void)store::shared::SharedStore::mergeRows(both, known);
        } catch (const store::SqliteError&) {
        }
      }
    }
  } catch (const store::SqliteError&) {
  }
  return 0;
}
