#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/CacheRow.h"
#include "store/Fallback.h"
#include "store/LocalStore.h"
#include "store/MirrorTable.h"
#include "support/failures/Failures.h"
#include "support/hash/Sha256.h"

namespace vesperline::store {

// A file's identity for the mirror: size in bytes and last-modification time in
// nanoseconds since the epoch.
struct Stamp {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
  std::string text() const;
};

// A document that did not read back as written (its toDoc/fromDoc pair loses something).
class MirrorMismatch : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace mirror {

inline constexpr std::int64_t racyWindowMs = 2000;
inline constexpr std::int64_t NO_FILE_SIZE = -1;

// The file's stamp (links followed), or none when its attributes cannot be read.
std::optional<Stamp> stampOf(const std::filesystem::path& file);

// Whether a record stands for the file: same size and time, and synced at least 2000 ms
// after the file's time (milliseconds rounded toward minus infinity).
bool trusts(const Stamp& stamp, std::int64_t jsonSize, std::int64_t jsonMtimeNs, std::int64_t syncedUtcMs);

// The default mirror name: the file's path relative to the store's folder with "/"
// between parts, or its absolute path with backslashes turned to "/".
std::string mirrorName(const std::optional<LocalStore>& store, const std::filesystem::path& file);

// The current time in epoch milliseconds (the program's clock).
std::int64_t nowMillis();

// Who named the file a mirror reads: the program (one of its own files, which only a
// regular file is), or the user (read as every input a user names is, a pipe or a device
// too, within the input bounds: files::readInput).
enum class NamedBy { PROGRAM, USER };

// The file's whole text, none when it does not exist. Throws files::FileError when it
// cannot be read or is not UTF-8.
std::optional<std::string> readText(const std::filesystem::path& file, NamedBy namedBy = NamedBy::PROGRAM);

// Merges imported entries into stored ones: an imported entry takes its key's place (or
// goes after all others when new) unless both carry a time and the imported one is
// earlier.
template <class Entry>
std::vector<std::pair<std::string, Entry>> newerEntries(
    const std::vector<std::pair<std::string, Entry>>& stored, const std::vector<std::pair<std::string, Entry>>& imported,
    const std::function<std::optional<std::int64_t>(const Entry&)>& fetchedAt) {
  std::vector<std::pair<std::string, Entry>> out = stored;
  for (const auto& [key, entry] : imported) {
    // A named copy of the key: clang cannot capture a structured binding in a lambda.
    const std::string& wanted = key;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == wanted; });
    if (it == out.end()) {
      out.emplace_back(key, entry);
      continue;
    }
    const auto mine = fetchedAt(it->second);
    const auto theirs = fetchedAt(entry);
    if (mine && theirs && *theirs < *mine) continue;
    it->second = entry;
  }
  return out;
}

// Carries the failure that made a file unreadable when no stored rows could stand in.
struct ParseFailure {
  std::exception_ptr cause;
};

}  // namespace mirror

// The document of one JSON cache file kept in the local store: its header in
// json_mirror and its entries as rows of mirror_cache_entry. While the store is live the
// rows are the document: a read serves them while the file is unchanged since an import
// made 2000 ms or more after its last change, and imports (merging) when it changed; a
// write goes into the rows only. When the store is off, given up, read-only or failing,
// the JSON file is read and written directly.
template <class Doc>
class JsonMirror {
 public:
  using Serializer = std::function<std::string(const Doc&)>;  // the document's JSON text
  using ToDoc = std::function<MirrorDoc(const Doc&)>;
  using FromDoc = std::function<std::optional<Doc>(const MirrorDoc&)>;
  using Merge = std::function<Doc(const Doc& stored, const Doc& imported)>;
  using Parse = std::function<Doc(const std::string&)>;

  JsonMirror(std::optional<LocalStore> store, std::filesystem::path file, MirrorTable::Cache table,
             Serializer serializer, ToDoc toDoc, FromDoc fromDoc, Merge merge,
             std::optional<std::string> name = std::nullopt)
      : store_(std::move(store)),
        file_(std::move(file)),
        table_(std::move(table)),
        serializer_(std::move(serializer)),
        toDoc_(std::move(toDoc)),
        fromDoc_(std::move(fromDoc)),
        merge_(std::move(merge)),
        name_(name ? std::move(*name) : mirror::mirrorName(store_, file_)) {}

  const std::string& name() const { return name_; }
  const std::filesystem::path& file() const { return file_; }

  // The store when present and not given up.
  std::optional<LocalStore> live() const {
    if (store_ && !store_->givenUp()) return store_;
    return std::nullopt;
  }

  // The document, or none. Fails only with what reading or parsing the file raises.
  std::optional<Doc> read(const Parse& parse) const {
    const auto store = live();
    if (!store) return readFile(parse);
    const auto stamp = mirror::stampOf(file_);
    using Record = std::optional<local::MirrorRecord>;
    using Lookup = std::variant<std::optional<Doc>, Record>;  // Served or ImportDue
    std::optional<Lookup> lookup = fromRows(*store, [&](local::LocalStoreDatabase& db) -> Lookup {
      auto record = db.queries().mirrorRecord(name_);
      if (stamp &&
          !(record && mirror::trusts(*stamp, record->json_size, record->json_mtime_ns, record->synced_utc))) {
        return record;
      }
      if (!record) return std::optional<Doc>();
      return docFromRows(db, *record);
    });
    if (!lookup) return readFile(parse);
    if (auto* served = std::get_if<std::optional<Doc>>(&*lookup)) return std::move(*served);
    std::optional<Doc> imported;
    try {
      imported = importFile(*store, *stamp, std::get<Record>(*lookup), parse);
    } catch (const GivenUp&) {
      return readFile(parse);
    } catch (const mirror::ParseFailure& f) {
      std::rethrow_exception(f.cause);
    }
    if (imported) return imported;
    return fromStore(*store, parse);
  }

  // Puts the document into the rows (the JSON file is not touched), or calls writeFile
  // when the store is off, given up, read-only or failing.
  void write(const Doc& doc, const std::function<void()>& writeFile) const {
    const auto store = live();
    if (!store) {
      writeFile();
      return;
    }
    const bool put = orFallBack(
        [&] {
          store->write([&](local::LocalStoreDatabase& db) { putDoc(db, doc, mirror::nowMillis()); });
          return true;
        },
        [&](const std::exception_ptr& failure) {
          if (!failureIs<ReadOnlyStore>(failure) && !failureIs<GivenUp>(failure)) {
            LocalStore::warn("could not write " + name_ + " into " + store->file().string() +
                             "; its JSON file is written instead: " + failures::failureText(failure));
          }
          return false;
        },
        AlsoAbsorb::BROKEN_CHECKS);
    if (!put) writeFile();
  }

 private:
  std::optional<Doc> readFile(const Parse& parse) const {
    auto text = mirror::readText(file_);
    if (!text) return std::nullopt;
    return parse(*text);
  }

  std::optional<Doc> docFromRows(local::LocalStoreDatabase& db, const local::MirrorRecord& record) const {
    return fromDoc_(MirrorDoc{record.header_json, table_.select(db.queries(), name_)});
  }

  // What `block` reads in one consistent read of the store; none when the store fails
  // (warned, unless it was given up earlier), so that the JSON file answers instead.
  template <class Block>
  auto fromRows(const LocalStore& store, Block&& block) const
      -> std::optional<std::invoke_result_t<Block&, local::LocalStoreDatabase&>> {
    using Read = std::optional<std::invoke_result_t<Block&, local::LocalStoreDatabase&>>;
    return orFallBack([&]() -> Read { return store.readConsistent(block); },
                      [&](const std::exception_ptr& failure) -> Read {
                        if (!failureIs<GivenUp>(failure)) {
                          LocalStore::warn("could not read " + name_ + " from " + store.file().string() + ": " +
                                           failures::failureText(failure));
                        }
                        return std::nullopt;
                      });
  }

  std::optional<Doc> fromStore(const LocalStore& store, const Parse& parse) const {
    std::optional<std::optional<Doc>> stored =
        fromRows(store, [&](local::LocalStoreDatabase& db) -> std::optional<Doc> {
          auto record = db.queries().mirrorRecord(name_);
          if (!record) return std::nullopt;
          return docFromRows(db, *record);
        });
    if (!stored) return readFile(parse);
    return std::move(*stored);
  }

  // Imports the file when it changed; answers the file's own document when the store
  // could not take it, else none (the rows then answer).
  std::optional<Doc> importFile(const LocalStore& store, const Stamp& before,
                                const std::optional<local::MirrorRecord>& record, const Parse& parse) const {
    // A file that cannot be read or parsed fails the read when no rows stand in for it.
    const std::optional<std::string> text = orFallBack(
        [&] { return mirror::readText(file_); },
        [&](const std::exception_ptr& failure) -> std::optional<std::string> {
          if (!record) throw mirror::ParseFailure{failure};
          LocalStore::warn("could not read " + file_.string() + " to import it; the stored rows are served: " +
                           failures::failureText(failure));
          return std::nullopt;
        },
        AlsoAbsorb::BROKEN_CHECKS);
    if (!text) return std::nullopt;
    if (mirror::stampOf(file_) != std::optional<Stamp>(before)) return std::nullopt;  // changed while read
    const std::string hash = hash::sha256Hex(*text);
    std::optional<Doc> parsed;
    if (!(record && record->import_sha256 == hash)) {
      parsed = orFallBack(
          [&]() -> std::optional<Doc> { return parse(*text); },
          [&](const std::exception_ptr& failure) -> std::optional<Doc> {
            if (!record) throw mirror::ParseFailure{failure};
            LocalStore::warn(file_.string() + " will not parse, so it is not imported; the stored rows are served: " +
                             failures::failureText(failure));
            return std::nullopt;
          },
          AlsoAbsorb::BROKEN_CHECKS);
    }
    const bool imported = orFallBack(
        [&] {
          store.write([&](local::LocalStoreDatabase& db) {
            auto& q = db.queries();
            const auto current = q.mirrorRecord(name_);  // another process may have imported meanwhile
            const std::int64_t now = mirror::nowMillis();
            if (!parsed || (current && current->import_sha256 == hash)) {
              if (current) q.recordImport(before.size, before.mtimeNs, now, current->header_json, hash, name_);
              return;
            }
            Doc toStore = *parsed;
            if (current) {
              if (auto stored = docFromRows(db, *current)) toStore = merge_(*stored, *parsed);
            }
            const std::string header = putDoc(db, toStore, now);
            q.recordImport(before.size, before.mtimeNs, now, header, hash, name_);
          });
          return true;
        },
        [&](const std::exception_ptr& failure) {
          if (failureIs<GivenUp>(failure)) std::rethrow_exception(failure);
          if (!failureIs<ReadOnlyStore>(failure)) {
            LocalStore::warn("could not import " + name_ + " into " + store.file().string() + ": " +
                             failures::failureText(failure));
          }
          return false;
        },
        AlsoAbsorb::BROKEN_CHECKS);
    if (imported) return std::nullopt;
    if (parsed) return parsed;
    return orNone([&] { return readFile(parse); }, AlsoAbsorb::BROKEN_CHECKS);
  }

  // Replaces the rows and header of the mirror with the document's, inside the caller's
  // write transaction, and checks that the rows read back as the document.
  std::string putDoc(local::LocalStoreDatabase& db, const Doc& doc, std::int64_t now) const {
    auto& q = db.queries();
    const std::string expected = serializer_(doc);
    const MirrorDoc split = toDoc_(doc);
    table_.replace(q, name_, split.rows);
    if (q.mirrorRecord(name_)) {
      q.updateMirrorHeader(split.header, name_);
    } else {
      q.insertMirrorRecord(name_, mirror::NO_FILE_SIZE, 0, now, split.header, std::nullopt);
    }
    q.bumpRowsGeneration(name_);
    const auto rebuilt = fromDoc_(MirrorDoc{split.header, table_.select(q, name_)});
    if (!rebuilt || serializer_(*rebuilt) != expected) {
      throw MirrorMismatch(name_ + " did not read back as the document written");
    }
    return split.header;
  }

  std::optional<LocalStore> store_;
  std::filesystem::path file_;
  MirrorTable::Cache table_;
  Serializer serializer_;
  ToDoc toDoc_;
  FromDoc fromDoc_;
  Merge merge_;
  std::string name_;
};

namespace mirror {

// A mirror whose document is the file's whole text: one row with the key "probe" in the
// namespace "probe", header "{}".
JsonMirror<std::string> text(const std::optional<LocalStore>& store, const std::filesystem::path& file);

}  // namespace mirror

}  // namespace vesperline::store
