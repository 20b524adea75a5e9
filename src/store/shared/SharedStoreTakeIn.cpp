// Taking in the rows of the place a store's folder came from. The working copy this
// computer keeps for the old place may hold rows the folder's published files lack (a run
// killed before its publish, a file cut short by a partial sync, no file at all). Only the
// place the folder came from is taken in, never another this computer keeps of the same
// store id (a sibling copy of the same original, the original itself for a copy of a
// copy): a folder moved within its file system is the very folder each working copy
// records it was written for, and this computer's published file names the working folder
// that published it (where it cannot be read, its head is compared with what each working
// copy recorded of its last publish). A copy that came without this computer's published
// file says nothing of where it came from, and takes in none.
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "store/Fallback.h"
#include "store/SharedStores.h"
#include "store/StoreIds.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"

namespace vesperline::store::shared {

namespace {

using PrivateCopy::DropFile;
using PrivateCopy::isRegularFile;

// Whether the text is `prefix` and 8 lower-case hexadecimal digits, as a folder hash ends
// a working-folder name.
bool isPrefixAndHash(const std::string& name, const std::string& prefix) {
  return name.starts_with(prefix) && hash::isLowerHex(std::string_view(name).substr(prefix.size()), 8);
}

// A recorded head: its length in bytes (two pages, at most two of SQLite's largest) and
// its SHA-256.
struct Head {
  std::size_t bytes = 0;
  std::string sha256;
};

std::optional<Head> headIn(const std::optional<std::string>& record) {
  if (!record) return std::nullopt;
  const auto colon = record->find(':');
  if (colon == std::string::npos || record->size() != colon + 65) return std::nullopt;
  std::size_t bytes = 0;
  const auto [end, ec] = std::from_chars(record->data(), record->data() + colon, bytes);
  if (ec != std::errc() || end != record->data() + colon || bytes == 0 ||
      bytes > 2 * SharedStore::LARGEST_PAGE_BYTES) {
    return std::nullopt;
  }
  return Head{bytes, record->substr(colon + 1)};
}

std::string rows(std::size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// The working folder names a pending take-in lists, one a line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string linesText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

std::string SharedStore::publishedFromValue(const std::string& generation, const std::string& folder) {
  return generation + ":" + folder;
}

std::optional<std::string> SharedStore::publishedFromIn(const std::map<std::string, std::string>& meta) {
  const auto value = metaIn(meta, PUBLISHED_FROM);
  if (!value) return std::nullopt;
  const auto colon = value->find(':');
  if (colon == std::string::npos || colon + 1 == value->size()) return std::nullopt;
  if (std::optional<std::string>(value->substr(0, colon)) != metaIn(meta, "generation")) return std::nullopt;
  return value->substr(colon + 1);
}

std::optional<std::string> SharedStore::headRecordOf(std::string_view content) {
  if (content.size() < SQLITE_HEADER_BYTES) return std::nullopt;
  const unsigned field = (static_cast<unsigned char>(content[16]) << 8) | static_cast<unsigned char>(content[17]);
  const std::uintmax_t page = field == 1 ? LARGEST_PAGE_BYTES : field;
  if (page < 512 || page > LARGEST_PAGE_BYTES || (page & (page - 1)) != 0) return std::nullopt;
  const auto bytes = static_cast<std::size_t>(2 * page);
  if (content.size() < bytes) return std::nullopt;
  return std::to_string(bytes) + ":" + hash::sha256Hex(content.substr(0, bytes));
}

std::optional<std::map<std::string, std::string>> SharedStore::metaOfCopy(const std::filesystem::path& copy,
                                                                          bool checked) {
  return orNone([&]() -> std::optional<std::map<std::string, std::string>> {
    Connection conn = openReadOnly(copy, true);
    std::optional<std::map<std::string, std::string>> meta;
    if (!checked || (quickCheck(conn) == std::optional<std::string>("ok") &&
                     integrityCheck(conn) == std::optional<std::string>("ok"))) {
      meta = readMetaMap(conn);
    }
    conn.close();
    return meta;
  });
}

std::vector<SharedStore::KeptCopy> SharedStore::workingCopiesElsewhere(const StoreKey& key, const StoreSchema& schema,
                                                                      const std::filesystem::path& home,
                                                                      const std::string& slug) {
  // A store keyed by its config's name is its folder's alone: two configs of one name in
  // two folders are two stores, and neither takes the other's rows.
  if (!key.minted()) return {};
  const std::string own = localFolderOf(key, schema, home).filename().string();
  // Working folders end with the data folder's hash; the earlier name had no hash of the id.
  const std::string named = own.substr(0, own.size() - 8);
  const std::string earlier = schema.localPrefix() + StoreKey::safe(key.storeId()) + "-";
  std::vector<KeptCopy> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home / STORES_FOLDER, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == own || !(isPrefixAndHash(name, named) || isPrefixAndHash(name, earlier))) continue;
    std::error_code type;
    if (!it->is_directory(type) || it->is_symlink(type) ||
        std::filesystem::exists(it->path() / StoreIds::RETIRED_MARKER, type)) {
      continue;
    }
    const std::filesystem::path file = it->path() / (schema.kind() + ".db");
    if (!isRegularFile(file)) continue;
    const auto meta = orNone([&]() -> std::optional<std::map<std::string, std::string>> {
      Connection conn = openReadOnly(file);
      auto values = readMetaMap(conn);
      conn.close();
      return values;
    });
    if (meta) {
      const auto value = [&](const char* k) { return metaIn(*meta, k); };
      if (value("store_kind") != std::optional<std::string>(schema.kind()) ||
          value("store_id") != std::optional<std::string>(key.storeId()) ||
          value("computer_slug") != std::optional<std::string>(slug)) {
        continue;
      }
      // What the config stated when the working copy was written, not whether its id
      // happens to be its name: a config may state its own stem as its id.
      const auto keyed = value(KEYED_BY);
      if (keyed ? *keyed != keyedBy(key)
                : StoreKey::fold(key.storeId()) == StoreKey::fold(value("config_stem").value_or(""))) {
        continue;
      }
    }
    out.push_back(KeptCopy{name, file, meta});
  }
  std::sort(out.begin(), out.end(), [](const KeptCopy& a, const KeptCopy& b) { return a.folder < b.folder; });
  return out;
}

std::optional<std::string> SharedStore::fileIdentity(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(ns);
}

std::optional<std::string> SharedStore::folderIdentity(const std::filesystem::path& folder) {
  struct statx st {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
      !S_ISDIR(st.stx_mode) || (st.stx_mask & STATX_BTIME) == 0) {
    return std::nullopt;
  }
  // A folder made where another was removed may be given its number at once; never its
  // birth to the nanosecond.
  return std::to_string(st.stx_dev_major) + "." + std::to_string(st.stx_dev_minor) + ":" + std::to_string(st.stx_ino) +
         ":" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
}

void SharedStore::putWritersMeta(db::SharedStoreQueries& q) const {
  putMeta(q, "config_stem", key_.stem());
  putMeta(q, KEYED_BY, keyedBy(key_));
  if (const auto folder = folderIdentity(key_.dataFolder())) {
    putMeta(q, DATA_FOLDER, localFolder_.filename().string() + "|" + *folder);
  }
}

std::vector<SharedStore::KeptCopy> SharedStore::keptForThisFolder(const std::vector<KeptCopy>& kept) const {
  const auto here = folderIdentity(key_.dataFolder());
  if (!here) return {};
  std::vector<KeptCopy> out;
  for (const auto& k : kept) {
    if (k.meta && metaIn(*k.meta, DATA_FOLDER) == std::optional<std::string>(k.folder + "|" + *here)) {
      out.push_back(k);
    }
  }
  return out;
}

std::optional<SharedStore::KeptCopy> SharedStore::publisherOf(
    const std::filesystem::path& published, const std::optional<std::map<std::string, std::string>>& checkedMeta,
    const std::string& slug, const std::vector<KeptCopy>& kept) {
  // Nothing is read through a link, a named pipe or a device.
  if (!isRegularFile(published)) return std::nullopt;
  // Another store's file at this name is replaced by the publish; nothing came with it.
  if (checkedMeta && ownershipProblem(*checkedMeta, StoreKey::fold(key_.storeId()), slug)) return std::nullopt;
  const std::string own = localFolder_.filename().string();
  const auto folder = [&]() -> std::optional<std::string> {
    if (checkedMeta) {
      if (auto named = publishedFromIn(*checkedMeta)) return named;
    }
    return orNone([&]() -> std::optional<std::string> {
      // Each working copy's record of its last publish, this store's own first.
      std::vector<std::pair<std::string, std::map<std::string, std::string>>> records;
      if (files::namePresent(workingFile_)) {
        records.emplace_back(own, withWorking([](OneConnectionDriver&, Connection& conn, bool) {
                               return readMetaMap(conn);
                             }));
      }
      for (const auto& k : kept) {
        if (k.meta) records.emplace_back(k.folder, *k.meta);
      }
      std::size_t longest = 0;
      for (const auto& [name, meta] : records) {
        if (const auto head = headIn(metaIn(meta, PUBLISHED_HEAD))) longest = std::max(longest, head->bytes);
      }
      const std::string head = longest > 0 ? files::readHead(published, longest) : std::string();
      std::vector<std::string> matches;
      for (const auto& [name, meta] : records) {
        const auto recorded = headIn(metaIn(meta, PUBLISHED_HEAD));
        if (recorded && head.size() >= recorded->bytes &&
            hash::sha256Hex(std::string_view(head).substr(0, recorded->bytes)) == recorded->sha256) {
          matches.push_back(name);
        }
      }
      if (matches.empty()) {
        // A whole file an earlier build published, which recorded the hash of it all.
        std::optional<std::string> whole;
        for (const auto& [name, meta] : records) {
          const auto hash = metaIn(meta, PUBLISHED_HASH);
          if (!hash || hash->empty() || headIn(metaIn(meta, PUBLISHED_HEAD))) continue;
          if (!whole) whole = hash::sha256Hex(files::readFile(published, OWN_FILE_HASHED_BYTES));
          if (*whole == *hash) matches.push_back(name);
        }
      }
      // Two that published the same head cannot be told apart: none is taken on a guess.
      if (std::find(matches.begin(), matches.end(), own) != matches.end()) return own;
      return matches.size() == 1 ? std::optional<std::string>(matches.front()) : std::nullopt;
    });
  }();
  for (const auto& k : kept) {
    if (std::optional<std::string>(k.folder) == folder) return k;
  }
  return std::nullopt;
}

std::vector<SharedStore::KeptCopy> SharedStore::cameFrom(
    const std::filesystem::path& published, const std::optional<std::map<std::string, std::string>>& checkedMeta,
    const std::string& slug, const std::vector<KeptCopy>& kept) {
  auto out = keptForThisFolder(kept);
  if (auto publisher = publisherOf(published, checkedMeta, slug, kept)) {
    if (std::none_of(out.begin(), out.end(), [&](const KeptCopy& k) { return k.folder == publisher->folder; })) {
      out.push_back(std::move(*publisher));
    }
  }
  return out;
}

bool SharedStore::startFromWhereItCameFrom() {
  // The published file is missing, or there but cut short or garbled: it did not seed.
  const std::filesystem::path published = publishedFile();
  const auto kept = workingCopiesElsewhere(key_, schema_, home_, computer_.slug());
  if (kept.empty()) return false;
  const auto identity = fileIdentity(published);
  const auto from = cameFrom(published, std::nullopt, computer_.slug(), kept);
  if (from.empty()) return false;
  return orFallBack(
      [&]() -> bool {
        // A new, empty store file of this key and writer, started as a seed is.
        startWorkingCopy(std::nullopt, from, identity);
        return files::present(workingFile_);
      },
      [&](const std::exception_ptr& failure) -> bool {
        warn("could not start " + workingFile_.string() + " from this computer's working copy " +
             from.front().file.string() + ": " + failures::failureText(failure));
        return false;
      });
}

SharedStore::TakenIn SharedStore::takeInto(OneConnectionDriver& target, const KeptCopy& from,
                                           const std::optional<std::string>& published) {
  db::SharedStoreDatabase database(target);
  return database.transaction([&]() -> TakenIn {
    auto& q = database.queries();
    Tx tx(target.connection(), *this, metaInteger(meta(q, "hlc")).value_or(0));
    std::int64_t generation = metaInteger(meta(q, "generation")).value_or(0);
    std::int64_t theirs = 0;
    TakenIn taken;
    orFallBack(
        [&] {
          Connection source = openReadOnly(from.file);
          // Rows taken in stay for good: a copy whose indexes disagree with its tables gives none.
          if (const auto answer = integrityCheck(source); answer != std::optional<std::string>("ok")) {
            source.close();
            throw std::runtime_error("it failed its integrity check: " + answer.value_or("null"));
          }
          theirs = metaInteger(metaIn(readMetaMap(source), "generation")).value_or(0);
          taken.rows = takeRowsFrom(tx, source);
          source.close();
          generation = std::max(generation, theirs);
        },
        [&](const std::exception_ptr& failure) { taken.problem = failures::failureText(failure); });
    // The working copies still to take in.
    const auto listed = meta(q, TAKE_IN_PENDING);
    std::vector<std::string> pending = linesOf(listed.value_or(""));
    std::erase(pending, from.folder);
    if (taken.problem) pending.push_back(from.folder);
    if (listed || !pending.empty()) putMeta(q, TAKE_IN_PENDING, linesText(pending));
    if (!taken.problem) {
      putMeta(q, TOOK_IN_FROM, published.value_or("") + "|" + from.folder);
      std::vector<std::string> done = linesOf(meta(q, TAKEN_IN).value_or(""));
      std::erase_if(done, [&](const std::string& line) { return line.starts_with(from.folder + " "); });
      done.push_back(from.folder + " " + std::to_string(theirs));
      putMeta(q, TAKEN_IN, linesText(done));
    }
    if (tx.changed()) {
      // Above every file this working copy's rows came from, so the file published next
      // is newer than any of them.
      putMeta(q, "generation",
              std::to_string(generation < std::numeric_limits<std::int64_t>::max() ? generation + 1 : generation));
      putMeta(q, "hlc", std::to_string(std::max(tx.hlc(), metaInteger(meta(q, "hlc")).value_or(0))));
      putWritersMeta(q);
    }
    return taken;
  });
}

void SharedStore::reportTakeIn(const TakenIn& taken, const KeptCopy& from, bool started) {
  if (taken.problem) {
    warn("could not take the rows of " + from.file.string() + " into the working copy of " + key_.text() + ": " +
         *taken.problem);
    addRunLine(storeLinePrefix() + " has not taken in the rows of this computer's working copy " + from.file.string() +
               ", kept for the folder it came from \u2014 " + *taken.problem + "; tried again on the next run.");
    return;
  }
  if (taken.rows == 0) return;
  markDirty(std::string(started ? "this computer's new working copy of it took in " + rows(taken.rows) +
                                      " its published file lacked,"
                                : "this computer's working copy of it took in " + rows(taken.rows)) +
            " from this computer's working copy " + from.file.string() + ", kept for the folder it came from");
}

void SharedStore::takeInWhereItCameFrom() {
  if (!key_.minted()) return;
  const std::string slug = identity().slug();
  if (!files::namePresent(workingFile_)) {
    const auto kept = workingCopiesElsewhere(key_, schema_, home_, slug);
    if (kept.empty()) return;
    seedFromPublished();
    if (files::namePresent(workingFile_)) return;
    // Nothing tells which of them the folder came from. Started empty, the working copy
    // says so once.
    withWorking([](OneConnectionDriver&, Connection&, bool) {});
    std::string copies;
    for (const auto& k : kept) copies += (copies.empty() ? "" : ", ") + k.file.string();
    addRunLine(storeLinePrefix() + " took in no rows of this computer's working " +
               (kept.size() == 1 ? "copy " : "copies ") + copies + ", kept for other folders: " +
               (files::namePresent(publishedFile()) ? "this computer's published file in its folder cannot be read"
                                                    : "its folder brought no published file of this computer") +
               " to say which it came from.");
    return;
  }
  std::vector<std::string> pending;
  std::map<std::string, std::int64_t> taken;
  std::optional<std::string> tookIn;
  std::optional<std::string> recorded;
  const bool writable = withWorking([&](OneConnectionDriver& driver, Connection&, bool w) {
    db::SharedStoreQueries q(driver);
    pending = linesOf(meta(q, TAKE_IN_PENDING).value_or(""));
    for (const auto& line : linesOf(meta(q, TAKEN_IN).value_or(""))) {
      const auto space = line.rfind(' ');
      if (space == std::string::npos) continue;
      taken[line.substr(0, space)] = metaInteger(line.substr(space + 1)).value_or(0);
    }
    tookIn = meta(q, TOOK_IN_FROM);
    recorded = meta(q, "published_stamp");
    return w;
  });
  // A working copy a newer build made is that build's to take in.
  if (!writable) return;
  const auto kept = workingCopiesElsewhere(key_, schema_, home_, slug);
  std::vector<KeptCopy> from;
  const auto add = [&](const KeptCopy& k) {
    if (std::none_of(from.begin(), from.end(), [&](const KeptCopy& f) { return f.folder == k.folder; })) {
      from.push_back(k);
    }
  };
  for (const auto& k : kept) {
    if (std::find(pending.begin(), pending.end(), k.folder) != pending.end()) add(k);
  }
  if (from.size() < pending.size()) {
    for (const auto& folder : pending) {
      if (std::none_of(from.begin(), from.end(), [&](const KeptCopy& k) { return k.folder == folder; })) {
        warn("the working copy " + folder + " that " + workingFile_.string() +
             " was still to take in is no longer there; its rows were not taken in");
      }
    }
    withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
      db::SharedStoreQueries q(driver);
      std::vector<std::string> still;
      for (const auto& k : from) still.push_back(k.folder);
      putMeta(q, TAKE_IN_PENDING, linesText(still));
    });
  }
  // Kept for this very folder where it stood before, and changed since it was taken in.
  for (const auto& k : keptForThisFolder(kept)) {
    const auto generation = metaInteger(metaIn(*k.meta, "generation")).value_or(0);
    if (const auto was = taken.find(k.folder); was == taken.end() || was->second < generation) add(k);
  }
  // This computer's published file, unless it is still the one it published last or was
  // looked at already, names where it came from.
  const std::filesystem::path published = publishedFile();
  const auto identity = fileIdentity(published);
  if (!kept.empty() && identity && !(tookIn && tookIn->starts_with(*identity + "|")) &&
      stampKey(mirror::stampOf(published)) != recorded) {
    const auto checkedMeta = orNone([&]() -> std::optional<std::map<std::string, std::string>> {
      const DropFile copy{PrivateCopy::createUnique(localFolder_, ".copy-", ".db")};
      copyStoreFile(published, copy.file);
      return metaOfCopy(copy.file, true);
    });
    if (const auto publisher = publisherOf(published, checkedMeta, slug, kept)) {
      add(*publisher);
    } else {
      // Looked at once for this file.
      withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
        db::SharedStoreQueries q(driver);
        putMeta(q, TOOK_IN_FROM, *identity + "|");
      });
    }
  }
  for (const auto& k : from) {
    const TakenIn took =
        withWorking([&](OneConnectionDriver& driver, Connection&, bool) { return takeInto(driver, k, identity); });
    reportTakeIn(took, k, false);
  }
}

void SharedStore::addRunLine(const std::string& line) const {
  if (SharedStores* registry = registry_.load()) registry->addRunLine(line);
}

std::string SharedStore::storeLinePrefix() const {
  return "Shared store: the " + kind() + " store of " + key_.stem() + " (store " + key_.storeId() + ")";
}

}  // namespace vesperline::store::shared
