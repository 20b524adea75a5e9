// Taking back rows before this computer's published file is replaced: the rows of the
// published file itself (another process or installation of this computer may have
// published it) and of stray files this installation published under an older slug.
// Every file is read from a private copy, merged row by row by the read's merge rule,
// and a stray is retired only when it has not changed since it was read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include <unistd.h>

#include "store/Fallback.h"
#include "store/PlanArchive.h"
#include "store/SharedStores.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/SharedSchema.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/uuid/Uuid.h"

namespace vesperline::store::shared {

namespace {

// A meta value the working copy keeps about its last publish; none before the first
// publish, and none when that publish could not record it (the empty text).
std::optional<std::string> recordedIn(db::SharedStoreQueries& q, const char* key) {
  auto value = SharedStore::meta(q, key);
  if (value && value->empty()) value.reset();
  return value;
}

// The stamp this computer recorded when it last published.
std::optional<std::string> recordedStampIn(db::SharedStoreQueries& q) { return recordedIn(q, "published_stamp"); }

}  // namespace

std::optional<std::string> SharedStore::stampKey(const std::optional<Stamp>& stamp) {
  if (!stamp) return std::nullopt;
  return std::to_string(stamp->size) + ":" + std::to_string(stamp->mtimeNs);
}

std::optional<std::string> SharedStore::recordedPublishStamp() {
  if (!files::namePresent(workingFile_)) return std::nullopt;
  return orNone([&]() -> std::optional<std::string> {
    return withWorking([](OneConnectionDriver& driver, Connection&, bool) {
      db::SharedStoreQueries q(driver);
      return recordedStampIn(q);
    });
  });
}

std::optional<std::string> SharedStore::republishReason() {
  if (SharedStores::disabled() || !files::namePresent(workingFile_)) return std::nullopt;
  // A failure answers none: the publish at the end of the run finds out what is wrong.
  return orNone([&]() -> std::optional<std::string> {
    std::int64_t generation = 0;
    std::optional<std::int64_t> publishedGeneration;
    std::optional<std::string> recorded;
    std::optional<std::string> recordedHash;
    bool writable = false;
    withWorking([&](OneConnectionDriver& driver, Connection&, bool w) {
      writable = w;
      db::SharedStoreQueries q(driver);
      generation = metaInteger(meta(q, "generation")).value_or(0);
      publishedGeneration = metaInteger(meta(q, "published_generation"));
      recorded = recordedStampIn(q);
      recordedHash = recordedIn(q, PUBLISHED_HASH);
    });
    // A working copy a newer build made is that build's to publish.
    if (!writable) return std::nullopt;
    const std::filesystem::path published = publishedFile();
    if (!files::namePresent(published)) {
      if (generation == 0 && !recorded) return std::nullopt;  // nothing written, nothing published
      return "its published file was missing";
    }
    const auto stamp = mirror::stampOf(published);
    if (!stamp || recorded != stampKey(stamp)) return "its published file was not the one this computer published last";
    if (auto changed = changedInPlace(published, *stamp, recordedHash)) return changed;
    if (publishedGeneration.value_or(0) < generation) return "it lacked rows this computer had written";
    return std::nullopt;
  });
}

std::optional<std::string> SharedStore::changedInPlace(const std::filesystem::path& published, const Stamp& stamp,
                                                       const std::optional<std::string>& recordedHash) const {
  // A link whose target has that stamp is not the file published; nothing is read through it.
  if (PrivateCopy::notAFile(published)) return "its published file was not the one this computer published last";
  const auto size = static_cast<std::uintmax_t>(stamp.size);
  // A file that cannot be read now is left for the next look; the publish finds out.
  return orNone([&]() -> std::optional<std::string> {
    std::optional<std::string> bytes;
    if (recordedHash && size <= OWN_FILE_HASHED_BYTES) bytes = files::readFile(published, OWN_FILE_HASHED_BYTES);
    const std::string head = bytes ? bytes->substr(0, SQLITE_HEADER_BYTES) : files::readHead(published, SQLITE_HEADER_BYTES);
    // Replaced while it was read (a publish of another process): not what this looks for.
    if (mirror::stampOf(published) != std::optional<Stamp>(stamp)) return std::nullopt;
    const std::string changed = "its published file was changed with its size and time kept: ";
    const auto header = headerSize(head);
    if (!header) return changed + "its header states no size";
    if (header->bytes() != size) {
      return changed + "its header states " + std::to_string(header->bytes()) + " bytes, not the " +
             std::to_string(size) + " published";
    }
    if (bytes && hash::sha256Hex(*bytes) != *recordedHash) return changed + "its bytes are not those published";
    return std::nullopt;
  });
}

std::map<std::filesystem::path, Stamp> SharedStore::strays() const {
  std::lock_guard lock(straysMutex_);
  return strays_;
}

bool SharedStore::absorbOwnPublished(bool writable) {
  const std::filesystem::path published = publishedFile();
  // What a rename replaces but no publish made (a link, a named pipe, a device) holds
  // nothing to take back: nothing is read through it, and the rename replaces the name
  // itself, never what a link points to. A folder no rename replaces: the publish fails
  // with the reason, instead of waiting for it as for a file that cannot be read now.
  if (const auto what = PrivateCopy::notAFile(published)) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(published, ec))) {
      throw files::FileError(published.string() +
                             " is a folder, which a publish cannot replace; nothing is published under that name "
                             "until it is moved away");
    }
    warn(published.string() + " is " + *what + ", not this computer's published file; the publish replaces it");
    noteReplaced(*what + " that stood at its name");
    return true;
  }
  const auto stamp = mirror::stampOf(published);
  if (!stamp) {
    if (!files::namePresent(published)) return true;
    throw PublishedBusy(published.string() + " is there but cannot be read now");
  }
  std::int64_t workingGeneration = 0;
  std::optional<std::string> recorded;
  withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
    db::SharedStoreQueries q(driver);
    workingGeneration = metaInteger(meta(q, "generation")).value_or(0);
    recorded = recordedStampIn(q);
  });
  if (recorded == stampKey(stamp)) return true;  // still the file this computer published last

  const auto copied = copyOut(published);
  if (!copied) return true;  // it vanished
  const PrivateCopy::DropFile dropCopy{*copied};

  const auto meta = metaOfCopy(*copied, true).value_or(std::map<std::string, std::string>{});
  const auto generation = metaInteger(metaIn(meta, "generation"));
  const auto notOwn = ownershipProblem(meta, StoreKey::fold(key_.storeId()), identity().slug());
  // Another config's, kind's or computer's file copied to this name: its rows would spread
  // to every computer as this store's, for good. It is replaced, never absorbed.
  const auto foreign = [&] {
    noteReplaced("another store's file (" + *notOwn + ") that stood at its name; none of its rows were taken in");
    return true;
  };
  if (!generation || metaIn(meta, "store_kind") != std::optional<std::string>(kind())) {
    warn(published.string() + " is not a " + kind() + " store this computer can read; the publish replaces it");
    return generation ? foreign() : true;
  }
  if (notOwn) {
    warn(published.string() + " is not this computer's own " + kind() + " store of " + key_.storeId() + " (" +
         *notOwn + "); the publish replaces it and takes none of its rows in");
    return foreign();
  }
  if (writable) {
    absorbFile(*copied, *generation);
    return true;
  }
  if (workingGeneration < *generation) {
    warn(published.string() + " is newer than " + workingFile_.string() +
         ", which is read-only to this Vesperline; it is left for the newer build to publish");
    return false;
  }
  return true;
}

void SharedStore::absorbFile(const std::filesystem::path& file, std::optional<std::int64_t> generationFloor) {
  Connection source = openReadOnly(file, true);
  // Rows taken in stay for good: a file whose indexes disagree with its tables (a flipped
  // bit in a row id) gives none.
  if (const auto answer = integrityCheck(source); answer != std::optional<std::string>("ok")) {
    source.close();
    throw std::runtime_error(file.string() + " failed its integrity check: " + answer.value_or("null"));
  }
  absorbFrom(source, generationFloor);
  source.close();
}

void SharedStore::absorbFrom(Connection& source, std::optional<std::int64_t> generationFloor) {
  write(true, generationFloor, [&](Tx& tx) { takeRowsFrom(tx, source); });
}

std::size_t SharedStore::takeRowsFrom(Tx& tx, Connection& source, std::optional<std::int64_t> hlcBound) {
  std::size_t written = 0;
  for (const auto& table : schema_.tables()) {
    const auto& known = schema_.columns(table);
    const auto rows = readRows(source, table, known);
    if (rows.empty()) continue;
    std::unordered_map<std::string, SourceRow> own;
    for (auto& row : tx.own(table)) {
      std::string id = row.id();
      own.emplace(std::move(id), std::move(row));
    }
    for (const auto& theirs : rows) {
      if (hlcBound && theirs.hlc() > *hlcBound) continue;
      if (table == PlanArchive::TABLE && !PlanArchive::rowMatchesItsId(theirs.id(), theirs.values)) {
        warn("a " + table + " row whose content does not match its id (" + theirs.id() + ") was not taken in");
        continue;
      }
      const auto found = own.find(theirs.id());
      std::vector<SourceRow> pair;
      if (found != own.end()) pair.push_back(found->second);  // first: a full tie keeps ours
      pair.push_back(theirs);
      const MergedRow m = mergeRows(pair, known).front();
      Row values = SharedSchema::withoutPayload(table, storedRow(m));
      if (found != own.end()) {
        bool same = true;
        for (const auto& column : known) {
          const ColumnValue* mine = findValue(found->second.values, column);
          const ColumnValue* merged = findValue(values, column);
          if (!sameValue(mine ? *mine : ColumnValue{}, merged ? *merged : ColumnValue{})) {
            same = false;
            break;
          }
        }
        if (same) continue;
      }
      tx.putRaw(table, values);
      ++written;
      // A file may list an id twice; the next version of it meets what was just written.
      SourceRow row;
      row.values = std::move(values);
      row.has = known;
      own.insert_or_assign(m.id, std::move(row));
    }
  }
  return written;
}

bool SharedStore::isThisInstall(const std::string& slug) {
  const auto& installId = computer_.installId();
  if (!installId) return false;
  if (!slug.ends_with("-" + *installId)) return false;
  SharedStores* registry = registry_.load();
  SharedStores& slugs = registry != nullptr ? *registry : SharedStores::instance();
  const auto known = slugs.thisInstallSlugs(home_, *installId);
  return std::find(known.begin(), known.end(), slug) != known.end();
}

bool SharedStore::isOwnStray(const std::filesystem::path& copy, const std::string& folder, const std::string& slug) {
  if (folder != StoreKey::fold(key_.storeId())) return false;
  const bool workingExisted = files::namePresent(workingFile_);
  const std::string own = identity().slug();
  if (slug == own) return false;  // this computer's current published file
  const auto meta = metaOfCopy(copy, false);
  if (!meta) return false;
  if (metaIn(*meta, "store_kind") != std::optional<std::string>(kind())) return false;
  if (StoreKey::fold(metaIn(*meta, "store_id").value_or("")) != folder) return false;
  const auto writer = metaIn(*meta, "computer_slug");
  if (writer == std::optional<std::string>(own)) return workingExisted;
  if (!writer) return false;
  return isThisInstall(*writer);
}

std::map<std::filesystem::path, Stamp> SharedStore::absorbStraysInto(SharedStore& target) {
  std::map<std::filesystem::path, Stamp> absorbed;
  for (const auto& entry : strays()) {
    const std::filesystem::path& path = entry.first;  // a lambda below captures it
    const auto stamp = mirror::stampOf(path);
    if (!stamp) continue;
    const auto slug = schema_.slugOf(path.filename().string());
    if (!slug) continue;
    withCopyOf(path, [&, &path = path](const std::filesystem::path& copy) {
      if (!isOwnStray(copy, StoreKey::fold(key_.storeId()), *slug)) return;
      target.absorbFile(copy, std::nullopt);
      absorbed[path] = *stamp;
    });
  }
  return absorbed;
}

void SharedStore::retireStrays(const std::map<std::filesystem::path, Stamp>& absorbed) {
  for (const auto& [path, stamp] : absorbed) {
    if (!deleteIfStampIs(path, stamp)) continue;
    {
      std::lock_guard lock(straysMutex_);
      strays_.erase(path);
    }
    warn(path.string() +
         " was this computer's own file under a name its working copy does not state (published before a rename); "
         "its rows were absorbed and it was retired");
  }
}

bool SharedStore::deleteIfStampIs(const std::filesystem::path& file, const std::optional<Stamp>& expected) {
  const auto now = mirror::stampOf(file);
  if (!now) return !files::namePresent(file);
  if (!expected || *expected != *now) return false;
  const std::filesystem::path aside =
      file.parent_path() / ("." + file.filename().string() + "." + uuid::randomV4() + ".retiring");
  // rename moves a symbolic link itself, never what it points to.
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return true;
    warn("could not move " + file.string() + " aside to delete it, so it was kept: " + std::strerror(errno));
    return false;
  }
  if (mirror::stampOf(aside) == expected) {
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
      warn("could not delete " + aside.string() + ": " + std::strerror(errno));
    }
    return true;
  }
  // Replaced between the look and the move: put it back, never over a file that took the
  // name again meanwhile.
  if (::link(aside.c_str(), file.c_str()) == 0 || errno == EEXIST) {
    ::unlink(aside.c_str());
  } else {
    warn("could not move " + aside.string() + " back to " + file.string() + ": " + std::strerror(errno));
  }
  return false;
}

}  // namespace vesperline::store::shared
