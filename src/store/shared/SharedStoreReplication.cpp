// The replication steps around this computer's working copy: seeding a missing working
// copy from this computer's published file, the sibling (a checked copy of that
// published file when another process or installation replaced it), copying a copied
// config's kept rows, the temporary copies absorbing reads from, scrubbing tombstone
// payloads, the peer list and the registry's dirty set.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "store/Fallback.h"
#include "store/PlanArchive.h"
#include "store/SharedStores.h"
#include "store/SqliteNative.h"
#include "store/StoreIds.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/SharedSchema.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"

namespace vesperline::store::shared {

namespace {

using PrivateCopy::DropFile;
using PrivateCopy::isRegularFile;

// Makes the seed the working copy by a hard link, which never replaces a working copy
// that appeared meanwhile; whether this seed became it.
bool linkAsWorkingCopy(const std::filesystem::path& seed, const std::filesystem::path& working) {
  if (files::present(working)) return false;
  if (::link(seed.c_str(), working.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw files::FileError("cannot move " + seed.string() + " to " + working.string() + ": " + std::strerror(errno));
}

}  // namespace

// ---- Seeding ----

bool SharedStore::seedFromPublished() {
  if (files::present(workingFile_)) return true;
  return seedNow();
}

bool SharedStore::seedNow() {
  if (takeEarlierWorkingCopy()) return true;
  if (seedFrom(computer_.slug())) return true;
  if (computer_.installId()) {
    SharedStores* registry = registry_.load();
    SharedStores& slugs = registry != nullptr ? *registry : SharedStores::instance();
    for (const auto& slug : slugs.thisInstallSlugs(home_, *computer_.installId())) {
      if (slug != computer_.slug() && seedFrom(slug)) return true;
    }
  }
  return startFromWhereItCameFrom();
}

void SharedStore::startWorkingCopy(const std::optional<std::filesystem::path>& seed, const Origins& origins,
                                   const std::vector<KeptCopy>& kept, const std::optional<std::string>& published) {
  if (seed && origins.from.empty()) {
    linkAsWorkingCopy(*seed, workingFile_);
    return;
  }
  // Made under a name of its own, never the shared seed name another process may be
  // writing, and linked into place only once whole: a start killed half way leaves no
  // working copy, and the next start takes everything in again.
  DropFile start{PrivateCopy::createUnique(localFolder_, ".copy-", ".db")};
  if (seed) copyStoreFile(*seed, start.file);
  std::vector<std::pair<KeptCopy, TakenIn>> taken;
  {
    OneConnectionDriver driver(open(start.file, options_.busyTimeoutMs));
    try {
      // Nothing of a private file that is dropped when anything fails needs a journal on disk.
      driver.executeQuery("PRAGMA journal_mode=MEMORY", {}, [](Statement& c) { return c.next(); });
      if (!seed) ensureSchema(driver);
      taken = takeAllInto(driver, origins, kept, published);
    } catch (...) {
      bestEffort([&] { driver.close(); });
      throw;
    }
    driver.close();
  }
  if (peerStepHook) peerStepHook("start taken in");
  if (!linkAsWorkingCopy(start.file, workingFile_)) return;
  for (const auto& [k, t] : taken) reportTakeIn(t, k, true);
}

bool SharedStore::takeEarlierWorkingCopy() {
  // Earlier versions named every working folder safe(id) + "-" + folderHash, so ids that
  // fold to one safe name shared it. The working copy found there is this store's when it
  // records this very id; it may hold rows not published yet.
  const std::filesystem::path earlierFolder =
      home_ / STORES_FOLDER /
      (schema_.localPrefix() + StoreKey::safe(key_.storeId()) + "-" + StoreKey::folderHash(key_.dataFolder()));
  if (earlierFolder == localFolder_) return false;
  const std::filesystem::path earlier = earlierFolder / workingFile_.filename();
  if (!isRegularFile(earlier)) return false;
  return orFallBack(
      [&]() -> bool {
        {
          Connection conn = openReadOnly(earlier);
          const auto id = metaIn(readMetaMap(conn), "store_id");
          conn.close();
          if (id != key_.storeId()) return false;
        }
        std::filesystem::create_directories(localFolder_);
        const std::filesystem::path seed = localFolder_ / ("." + kind() + ".seed");
        files::deleteIfExists(seed);
        {
          Connection conn = open(earlier);
          {
            Statement vacuum = conn.prepare("VACUUM INTO ?");
            vacuum.bind(1, SqliteNative::fileName(seed));
            vacuum.run();
          }
          conn.close();
        }
        linkAsWorkingCopy(seed, workingFile_);
        files::deleteIfExists(seed);
        warn("took " + earlier.string() + " as the working copy of " + key_.text() + " under its new folder name");
        return files::present(workingFile_);
      },
      [&](const std::exception_ptr& failure) -> bool {
        warn("could not take " + earlier.string() + " as the working copy of " + key_.text() + ": " +
             failures::failureText(failure));
        return false;
      });
}

bool SharedStore::seedFrom(const std::string& slug) {
  if (files::present(workingFile_)) return true;
  const std::filesystem::path published = publishedFileOf(slug);
  if (!isRegularFile(published)) return false;
  const std::filesystem::path seed = localFolder_ / ("." + kind() + ".seed");
  return orFallBack(
      [&]() -> bool {
        std::filesystem::create_directories(localFolder_);
        copyStoreFile(published, seed);
        if (peerStepHook) peerStepHook("seed copied");
        const auto identity = fileIdentity(published);
        // A file of another store at this name (another config's, copied here) is never
        // taken for this store's working copy.
        const auto meta = metaOfCopy(seed, true);
        const bool good = meta && !ownershipProblem(*meta, StoreKey::fold(key_.storeId()), slug);
        if (peerStepHook) peerStepHook("seed checked");
        if (good && !files::present(workingFile_)) {
          const auto kept = workingCopiesElsewhere(key_, schema_, home_, slug);
          startWorkingCopy(seed, kept.empty() ? Origins{} : cameFrom(published, meta, slug, kept, false), kept,
                           identity);
        }
        files::deleteIfExists(seed);
        return files::present(workingFile_);
      },
      [&](const std::exception_ptr& failure) -> bool {
        warn("could not start " + workingFile_.string() + " from " + published.string() + ": " +
             failures::failureText(failure));
        return false;
      });
}

// ---- The sibling ----

std::filesystem::path SharedStore::siblingFile() const { return localFolder_ / (SIBLING_PREFIX + kind() + ".db"); }

std::optional<SharedStore::Sibling> SharedStore::siblingFromDisk() {
  // One that does not check is left on disk until the next take or drop replaces it.
  const std::filesystem::path file = siblingFile();
  auto copy = goodCopyFromDisk(StoreKey::fold(key_.storeId()), identity().slug(), file);
  if (!copy) return std::nullopt;
  return Sibling{readStamp(stampFileOf(file)), std::move(*copy)};
}

std::optional<PeerCopy> SharedStore::refreshSibling() {
  auto inMemory = [this]() -> std::optional<PeerCopy> {
    const auto sibling = sibling_.load();
    return sibling ? std::optional<PeerCopy>(sibling->copy) : std::nullopt;
  };
  return orFallBack(
      [&]() -> std::optional<PeerCopy> {
        const std::filesystem::path published = publishedFile();
        const auto stamp = mirror::stampOf(published);
        if (!siblingLoaded_.load()) {
          if (!sibling_.load()) {
            if (auto found = siblingFromDisk()) sibling_.store(std::make_shared<const Sibling>(std::move(*found)));
          }
          siblingLoaded_.store(true);
        }
        if (!stamp) return inMemory();
        if (stampKey(stamp) == recordedPublishStamp()) {
          // The published file is exactly what this computer last published.
          dropSibling();
          return std::nullopt;
        }
        const auto current = sibling_.load();
        if (current && current->sourceStamp == stamp) return current->copy;
        if (auto taken = takeSibling(published, *stamp)) return taken;
        return current ? std::optional<PeerCopy>(current->copy) : std::nullopt;
      },
      [&](const std::exception_ptr& failure) -> std::optional<PeerCopy> {
        warn("could not read this computer's own published file of " + key_.text() +
             " as another working copy left it: " + failures::failureText(failure));
        return inMemory();
      });
}

std::optional<PeerCopy> SharedStore::takeSibling(const std::filesystem::path& published, const Stamp& stamp) {
  DropFile incoming{PrivateCopy::createUnique(localFolder_, "." + std::string(SIBLING_PREFIX) + kind() + ".", ".incoming")};
  try {
    (copyPeerFile ? copyPeerFile : copyStoreFile)(published, incoming.file);
  } catch (...) {
    if (PrivateCopy::isMissingFile(std::current_exception())) return std::nullopt;  // it vanished meanwhile
    throw;
  }
  if (peerStepHook) peerStepHook("sibling copied");
  auto [copy, problem] = checkCopy(incoming.file, StoreKey::fold(key_.storeId()), identity().slug());
  if (peerStepHook) peerStepHook("sibling checked");
  if (!copy) {
    warn("this computer's own published file " + published.string() + " does not read as its own (" +
         problem.value_or("") + "); left out");
    return std::nullopt;
  }
  const std::filesystem::path file = siblingFile();
  replaceGoodCopy(incoming.file, file);
  writeStamp(file, stamp);
  copy->file = file;
  sibling_.store(std::make_shared<const Sibling>(Sibling{stamp, *copy}));
  return copy;
}

void SharedStore::dropSibling() {
  sibling_.store(nullptr);
  siblingLoaded_.store(true);
  files::deleteIfExists(siblingFile());
  files::deleteIfExists(stampFileOf(siblingFile()));
}

// ---- Copying kept rows ----

SharedStore::CopiedRows SharedStore::copyKeptRows(SharedStore& source, std::optional<std::int64_t> hlcBound) {
  if (source.kind() != kind()) {
    throw std::invalid_argument("a " + source.kind() + " store copied into a " + kind() + " store");
  }
  std::vector<std::pair<std::string, std::vector<MergedRow>>> kept;
  bool any = false;
  for (const auto& table : schema_.keptTables()) {
    kept.emplace_back(table, source.live(table));
    any = any || !kept.back().second.empty();
  }
  CopiedRows counted;
  if (!any) return counted;
  write(true, std::nullopt, [&](Tx& tx) {
    for (const auto& [table, rows] : kept) {
      // A tombstone this working copy holds that is newer than the source's row must
      // keep winning: writing the older live row over it would bring a deleted row back.
      std::map<std::string, std::pair<std::int64_t, std::string>> newerTombstones;
      for (const auto& own : tx.own(table)) {
        const ColumnValue* deleted = findValue(own.values, SharedSchema::DELETED);
        if (deleted != nullptr && isNonZeroNumber(*deleted)) newerTombstones[own.id()] = {own.hlc(), own.origin()};
      }
      std::set<std::string> refused;
      for (const auto& row : rows) {
        if (tx.hasOwn(table, row.id)) continue;
        if (hlcBound && row.hlc > *hlcBound) {
          ++counted.later;
          continue;
        }
        if (auto it = newerTombstones.find(row.id);
            it != newerTombstones.end() && it->second >= std::make_pair(row.hlc, row.origin)) {
          continue;
        }
        if (table == PlanArchive::TABLE && !PlanArchive::rowMatchesItsId(row.id, storedRow(row))) {
          if (refused.insert(row.origin).second) {
            warn("a " + table + " row of " + row.origin + " whose content does not match its id was left out of " +
                 workingFile_.string());
          }
          continue;
        }
        try {
          tx.putRaw(table, storedRow(row));  // a live row: not deleted
          ++counted.copied;
          counted.origins.insert(row.origin);
        } catch (const SqliteError& e) {
          // A row from a peer file that breaks this schema's rules (a required column the
          // file's table lacks) is left out; the statement alone is undone, and the other
          // peers' rows are kept.
          if (refused.insert(row.origin).second) {
            warn("a " + table + " row of " + row.origin + " was left out of " + workingFile_.string() +
                 " when it was started from " + source.key().text() + ": " + e.what());
          }
        }
      }
    }
  });
  return counted;
}

// ---- Temporary copies ----

void SharedStore::sweepLeftovers() {
  // The working folders kept for the store's other places too: a killed run there left
  // what no later run there sweeps once the config has left, fixed names included (which
  // this store's own publish and seeding replace as they go).
  std::vector<std::pair<std::filesystem::path, bool>> folders{{localFolder_, false}};
  for (const auto& other : otherWorkingFolders()) folders.emplace_back(other, true);
  for (const auto& [folder, fixedNames] : folders) {
    PrivateCopy::sweepLeftovers(folder, fixedNames);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder / PEERS_FOLDER, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) PrivateCopy::sweepLeftovers(it->path(), false);
    }
  }
}

std::optional<SharedStore::HeaderSize> SharedStore::headerSize(std::string_view head) {
  const auto number = [&](std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  constexpr std::string_view MAGIC("SQLite format 3\0", 16);
  if (head.size() < SQLITE_HEADER_BYTES || head.substr(0, MAGIC.size()) != MAGIC) return std::nullopt;
  const std::uintmax_t pageBytes = number(16, 2) == 1 ? LARGEST_PAGE_BYTES : number(16, 2);
  const std::uint32_t pages = number(28, 4);
  // SQLite trusts the page count only while the change counter matches the one it was
  // written at; otherwise it goes by the file's length.
  if (pageBytes < 512 || pageBytes > LARGEST_PAGE_BYTES || (pageBytes & (pageBytes - 1)) != 0 || pages == 0 ||
      number(24, 4) != number(92, 4)) {
    return std::nullopt;
  }
  return HeaderSize{pageBytes, pages};
}

std::uintmax_t SharedStore::storeFileLength(const std::filesystem::path& file, std::string_view head,
                                            std::uintmax_t size) {
  // Without a size in its header the copy goes by the file's length, up to a page.
  const auto header = headerSize(head);
  if (!header) return LARGEST_PAGE_BYTES;
  const std::uintmax_t stated = header->bytes();
  if (stated > MAX_STORE_FILE_BYTES) {
    throw files::FileTooLargeError(file.string() + " states " + std::to_string(stated) + " bytes, more than " +
                                   std::to_string(MAX_STORE_FILE_BYTES) + "; it is not copied");
  }
  if (size > stated + header->pageBytes || size + header->pageBytes < stated) {
    throw StoreFileSizeError(file.string() + " holds " + std::to_string(size) + " bytes where its header states " +
                             std::to_string(stated) + "; it is not copied");
  }
  return stated;
}

void SharedStore::copyStoreFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  files::copyRegularFile(from, to, MAX_STORE_FILE_BYTES,
                         files::CopyLength{SQLITE_HEADER_BYTES, [&](std::string_view head, std::uintmax_t size) {
                                             return storeFileLength(from, head, size);
                                           }});
}

std::optional<std::filesystem::path> SharedStore::copyOut(const std::filesystem::path& file) {
  DropFile copy{PrivateCopy::createUnique(localFolder_, ".copy-", ".db")};
  try {
    (copyOwnPublished ? copyOwnPublished : copyStoreFile)(file, copy.file);
  } catch (...) {
    const auto failure = std::current_exception();
    if (PrivateCopy::isMissingFile(failure)) return std::nullopt;
    if (PrivateCopy::isRefusedForSize(failure)) {
      warn(failures::failureText(failure) + "; the publish replaces it");
      return std::nullopt;  // as if it were not there: nothing in it is taken back
    }
    if (PrivateCopy::isIoFailure(failure)) {
      throw PublishedBusy("could not copy " + file.string() + " now: " + failures::failureText(failure));
    }
    throw;
  }
  return std::exchange(copy.file, {});
}

bool SharedStore::withCopyOf(const std::filesystem::path& file,
                             const std::function<void(const std::filesystem::path&)>& operation) {
  DropFile copy{PrivateCopy::createUnique(localFolder_, ".copy-", ".db")};
  return orFallBack(
      [&]() -> bool {
        copyStoreFile(file, copy.file);
        operation(copy.file);
        return true;
      },
      [&](const std::exception_ptr& failure) -> bool {
        warn("could not read a copy of " + file.string() + ": " + failures::failureText(failure));
        return false;
      });
}

// ---- Tombstones, peers and the dirty set ----

void SharedStore::scrubTombstonePayloads(Connection& connection) {
  for (const auto& table : schema_.tables()) {
    for (const auto& e : SharedSchema::TOMBSTONE_EMPTIES()) {
      if (e.table != table) continue;
      // The table and column names are the kind's own constants; the value is bound.
      Statement s = connection.prepare("UPDATE " + table + " SET " + SharedSchema::q(e.column) +
                                       " = ? WHERE deleted = 1 AND length(" + SharedSchema::q(e.column) + ") > 0");
      bindValue(s, 1, e.empty);
      s.run();
    }
  }
  payloadScrubbed_.store(true);
}

std::vector<PeerCopy> SharedStore::peersNow() { return refreshPeersNow(); }

void SharedStore::markDirty(std::optional<std::string> why) {
  SharedStores* registry = registry_.load();
  if (registry == nullptr) return;  // built directly: whoever built it publishes it
  auto self = weak_from_this().lock();
  if (!self) return;
  if (takingBackOn_.load() == std::this_thread::get_id()) {
    tookBack_.store(true);
    if (why) registry->notePublishReason(self, std::move(*why));
    return;
  }
  if (why) {
    registry->markDirtyFor(self, std::move(*why));
  } else {
    registry->markDirty(self);
  }
}

}  // namespace vesperline::store::shared
