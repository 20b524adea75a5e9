// Taking in the rows of the place a store's folder came from. The working copy this
// computer keeps for the old place may hold rows the folder's published files lack (a run
// killed before its publish, a file cut short by a partial sync, no file at all). Only the
// place the folder came from is taken in, never another this computer keeps of the same
// store id (a sibling copy of the same original, the original itself for a copy of a
// copy): a folder moved within its file system is the very folder each working copy
// records it was written for, and this computer's published files name the working folder
// that published them (where they cannot be read, their heads are compared with what each
// working copy recorded of its last publish). Where nothing of that tells (a folder moved
// to another file system, its files lost or cut short on the way), a move leaves no
// folder behind: each working copy records its folder's path, and the one whose folder is
// gone is where it came from, when it is the only one that may be. A copy is a fork of
// the folder it was copied from, which still stands: only what was written there before
// the copy was made comes in.
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/Fallback.h"
#include "store/SharedStores.h"
#include "store/StoreIds.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"
#include "support/text/Utf8.h"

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

// Whether the head of a file (at least as long as the record states) is the one recorded.
bool headMatches(const std::string& head, const std::optional<std::string>& record) {
  const auto recorded = headIn(record);
  return recorded && head.size() >= recorded->bytes &&
         hash::sha256Hex(std::string_view(head).substr(0, recorded->bytes)) == recorded->sha256;
}

// What a record "<working folder name>|<value>" says for that working folder; none for a
// record of another (a seed's, of the working copy that published it), or none at all.
std::optional<std::string> recordOf(const std::optional<std::map<std::string, std::string>>& meta, const char* key,
                                    const std::string& folder) {
  if (!meta) return std::nullopt;
  const auto value = SharedStore::metaIn(*meta, key);
  if (!value || !value->starts_with(folder + "|")) return std::nullopt;
  return value->substr(folder.size() + 1);
}

std::int64_t generationOf(const std::map<std::string, std::string>& meta) {
  return SharedStore::metaInteger(SharedStore::metaIn(meta, "generation")).value_or(0);
}

// The working copies a TAKEN_IN record lists, each with the generation it was taken in at.
std::map<std::string, std::int64_t> takenInOf(const std::map<std::string, std::string>& meta) {
  std::map<std::string, std::int64_t> out;
  for (const auto& line : linesOf(SharedStore::metaIn(meta, SharedStore::TAKEN_IN).value_or(""))) {
    const auto space = line.rfind(' ');
    if (space != std::string::npos)
      out[line.substr(0, space)] = SharedStore::metaInteger(line.substr(space + 1)).value_or(0);
  }
  return out;
}

// The line that names working copies by their paths, or by their folders' names where the
// paths would take it past what a result file keeps of a line.
std::string fitted(const std::function<std::string(bool byFolderName)>& line) {
  std::string whole = line(false);
  if (text::utf16Units(whole) <= SharedStores::RESULT_LINE_UNITS) return whole;
  return line(true);
}

// A birth time on the file system's own clock, in epoch milliseconds: of the folder at the
// path, or of the open file. None where the file system keeps none.
std::optional<std::int64_t> birthMs(int at, const char* path, int flags) {
  struct statx st {};
  if (::statx(at, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_BTIME, &st) != 0 ||
      (st.stx_mask & STATX_BTIME) == 0) {
    return std::nullopt;
  }
  return std::int64_t{st.stx_btime.tv_sec} * 1000 + st.stx_btime.tv_nsec / 1'000'000;
}

std::optional<std::int64_t> folderBirthMs(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return birthMs(AT_FDCWD, folder.c_str(), 0);
}

// The folder's clock now: the birth time its file system gives a file made there (without
// a name where it can, else under a temp name of the protocol, removed at once). Read as
// the folder's birth time is, so both are the same clock's whatever reads file times.
std::optional<std::int64_t> bornNowMs(const std::filesystem::path& folder) {
  std::filesystem::path named;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    named = files::ReplaceNames::tempsIn(folder, ".clock-").temp(files::ReplaceNames::unique());
    fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
  }
  const auto now = birthMs(fd, "", AT_EMPTY_PATH);
  if (!named.empty()) ::unlink(named.c_str());
  ::close(fd);
  return now;
}

// The working folders under home/stores that the store of this key and kind keeps for
// other data folders: its name but for the data folder's hash (the earlier form had no hash
// of the id), whether or not their working copies read.
std::vector<std::filesystem::path> workingFoldersElsewhere(const StoreKey& key, const StoreSchema& schema,
                                                           const std::filesystem::path& home) {
  const std::string own = SharedStore::localFolderOf(key, schema, home).filename().string();
  const std::string named = own.substr(0, own.size() - 8);
  const std::string earlier = schema.localPrefix() + StoreKey::safe(key.storeId()) + "-";
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home / SharedStore::STORES_FOLDER, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == own || !(isPrefixAndHash(name, named) || isPrefixAndHash(name, earlier))) continue;
    std::error_code type;
    if (it->is_directory(type) && !it->is_symlink(type)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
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

std::optional<std::string> SharedStore::headRecordOf(std::string_view content, int pages) {
  if (content.size() < SQLITE_HEADER_BYTES) return std::nullopt;
  const unsigned field = (static_cast<unsigned char>(content[16]) << 8) | static_cast<unsigned char>(content[17]);
  const std::uintmax_t page = field == 1 ? LARGEST_PAGE_BYTES : field;
  if (page < 512 || page > LARGEST_PAGE_BYTES || (page & (page - 1)) != 0) return std::nullopt;
  const auto bytes = static_cast<std::size_t>(pages * page);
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

std::optional<std::map<std::string, std::string>> SharedStore::checkedMetaOf(const std::filesystem::path& file) {
  return orNone([&]() -> std::optional<std::map<std::string, std::string>> {
    const DropFile copy{PrivateCopy::createUnique(localFolder_, ".copy-", ".db")};
    copyStoreFile(file, copy.file);
    return metaOfCopy(copy.file, true);
  });
}

std::vector<SharedStore::KeptCopy> SharedStore::workingCopiesElsewhere(const StoreKey& key, const StoreSchema& schema,
                                                                      const std::filesystem::path& home,
                                                                      const std::string& slug) {
  // A store keyed by its config's name is its folder's alone: two configs of one name in
  // two folders are two stores, and neither takes the other's rows.
  if (!key.minted()) return {};
  std::vector<KeptCopy> out;
  for (const auto& folder : workingFoldersElsewhere(key, schema, home)) {
    std::error_code type;
    if (std::filesystem::exists(folder / StoreIds::RETIRED_MARKER, type)) continue;
    const std::filesystem::path file = folder / (schema.kind() + ".db");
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
    out.push_back(KeptCopy{folder.filename().string(), file, meta});
  }
  return out;
}

std::vector<std::filesystem::path> SharedStore::otherWorkingFolders() const {
  return workingFoldersElsewhere(key_, schema_, home_);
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
  const std::string own = localFolder_.filename().string();
  if (const auto folder = folderIdentity(key_.dataFolder())) putMeta(q, DATA_FOLDER, own + "|" + *folder);
  putMeta(q, DATA_FOLDER_PATH, own + "|" + key_.dataFolder().string());
}

std::vector<SharedStore::KeptCopy> SharedStore::keptForThisFolder(const std::vector<KeptCopy>& kept) const {
  const auto here = folderIdentity(key_.dataFolder());
  if (!here) return {};
  std::vector<KeptCopy> out;
  for (const auto& k : kept) {
    if (recordOf(k.meta, DATA_FOLDER, k.folder) == here) out.push_back(k);
  }
  return out;
}

SharedStore::Place SharedStore::placeOf(const KeptCopy& kept) {
  const auto path = recordOf(kept.meta, DATA_FOLDER_PATH, kept.folder);
  if (!path || path->empty()) return Place::UNTOLD;
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return Place::UNTOLD;
  if (status.type() != std::filesystem::file_type::directory) return Place::GONE;
  const auto was = recordOf(kept.meta, DATA_FOLDER, kept.folder);
  if (!was) return Place::STANDS;
  const auto now = folderIdentity(*path);
  if (!now) return Place::UNTOLD;
  // By its inode and birth alone: a share mounted again may be given another device number.
  const auto sameFolder = [](const std::string& a, const std::string& b) {
    return a.substr(std::min(a.find(':'), a.size())) == b.substr(std::min(b.find(':'), b.size()));
  };
  return sameFolder(*now, *was) ? Place::STANDS : Place::GONE;
}

std::optional<std::int64_t> SharedStore::folderAgeOf(const std::filesystem::path& folder,
                                                     const std::filesystem::path& inside) {
  auto born = folderBirthMs(folder);
  if (!born) return std::nullopt;
  std::error_code ec;
  const bool within = std::filesystem::is_directory(std::filesystem::symlink_status(inside, ec));
  if (within) {
    if (const auto later = folderBirthMs(inside)) born = std::max(*born, *later);
  }
  const auto now = bornNowMs(within ? inside : folder);
  if (!now) return std::nullopt;
  return std::max<std::int64_t>(0, *now - *born);
}

std::optional<std::int64_t> SharedStore::dataFolderAgeMs() const {
  if (options_.folderAgeMs) return options_.folderAgeMs(key_.dataFolder());
  return folderAgeOf(key_.dataFolder(), publishedFolder_);
}

std::optional<std::string> SharedStore::publishedFromHere(
    const std::filesystem::path& published, const std::optional<std::map<std::string, std::string>>& checkedMeta,
    const std::string& slug, const std::vector<KeptCopy>& kept) {
  const std::string own = localFolder_.filename().string();
  // Nothing is read through a link, a named pipe or a device; another store's file at this
  // name is replaced by the publish, and nothing came with it.
  const bool readable = isRegularFile(published) &&
                        !(checkedMeta && ownershipProblem(*checkedMeta, StoreKey::fold(key_.storeId()), slug));
  if (readable && checkedMeta) {
    if (auto named = publishedFromIn(*checkedMeta)) return named;
  }
  const auto byHead = !readable ? std::nullopt : orNone([&]() -> std::optional<std::string> {
    // Each working copy's record of its last publish, this store's own first.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> records;
    if (files::namePresent(workingFile_)) {
      records.emplace_back(own,
                           withWorking([](OneConnectionDriver&, Connection& conn, bool) { return readMetaMap(conn); }));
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
      if (headMatches(head, metaIn(meta, PUBLISHED_HEAD))) matches.push_back(name);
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
  if (byHead) return byHead;
  // The store's files of the other kinds came with this one: each whole one names the
  // working folder of its kind that published it, which is this kind's too but for its prefix.
  for (const auto& kind : StoreSchema::CONFIG_KINDS()) {
    const StoreSchema* other = StoreSchema::builtInOrNull(kind);
    if (kind == schema_.kind() || other == nullptr) continue;
    const std::filesystem::path file = publishedFolder_ / other->publishedName(slug);
    if (!isRegularFile(file)) continue;
    const auto meta = checkedMetaOf(file);
    if (!meta || metaIn(*meta, "store_kind") != std::optional<std::string>(kind) ||
        metaIn(*meta, "store_id") != std::optional<std::string>(key_.storeId()) ||
        metaIn(*meta, "computer_slug") != std::optional<std::string>(slug)) {
      continue;
    }
    const auto named = publishedFromIn(*meta);
    const std::string& prefix = other->localPrefix();
    if (named && named->size() > prefix.size() && named->starts_with(prefix)) {
      return schema_.localPrefix() + named->substr(prefix.size());
    }
  }
  return std::nullopt;
}

SharedStore::Origins SharedStore::byGoneFolders(const std::filesystem::path& published,
                                                const std::vector<KeptCopy>& kept,
                                                const std::vector<std::map<std::string, std::string>>& records) {
  std::map<std::string, std::int64_t> carried;
  const auto carry = [&](const std::map<std::string, std::string>& record) {
    for (const auto& [folder, generation] : takenInOf(record)) {
      auto& at = carried[folder];
      at = std::max(at, generation);
    }
  };
  for (const auto& record : records) carry(record);
  for (const auto& k : kept) {
    if (k.meta) carry(*k.meta);
  }
  Origins out;
  std::vector<KeptCopy> gone;
  for (const auto& k : kept) {
    // One taken in as it is now is where that one came from, not where this folder did.
    if (const auto taken = carried.find(k.folder);
        taken != carried.end() && (!k.meta || generationOf(*k.meta) <= taken->second)) {
      continue;
    }
    switch (placeOf(k)) {
      case Place::STANDS:
        break;  // a move leaves nothing behind: this folder is not a copy of it
      case Place::GONE:
        gone.push_back(k);
        break;
      case Place::UNTOLD:
        out.untold.push_back(k);
        break;
    }
  }
  std::size_t longest = 0;
  for (const auto& k : gone) {
    if (const auto page = headIn(metaIn(*k.meta, PUBLISHED_PAGE))) longest = std::max(longest, page->bytes);
  }
  const std::string head = longest > 0 && isRegularFile(published)
                               ? orNone([&] { return std::optional(files::readHead(published, longest)); }).value_or("")
                               : std::string();
  std::vector<KeptCopy> matching;
  for (const auto& k : gone) {
    if (headMatches(head, metaIn(*k.meta, PUBLISHED_PAGE))) matching.push_back(k);
  }
  auto& maybe = matching.empty() ? gone : matching;
  if (maybe.size() == 1 && (!matching.empty() || out.untold.empty())) {
    out.from = maybe;
    out.untold.clear();
    return out;
  }
  out.possible = maybe;
  out.possible.insert(out.possible.end(), out.untold.begin(), out.untold.end());
  std::sort(out.possible.begin(), out.possible.end(),
            [](const KeptCopy& a, const KeptCopy& b) { return a.folder < b.folder; });
  if (out.possible.empty()) out.untold.clear();
  return out;
}

SharedStore::Origins SharedStore::cameFrom(const std::filesystem::path& published,
                                           const std::optional<std::map<std::string, std::string>>& checkedMeta,
                                           const std::string& slug, const std::vector<KeptCopy>& kept, bool byGone) {
  Origins out;
  for (const auto& k : keptForThisFolder(kept)) {
    out.from.push_back(k);
    out.movedIn.push_back(k.folder);
  }
  if (const auto named = publishedFromHere(published, checkedMeta, slug, kept)) {
    for (const auto& k : kept) {
      if (k.folder == *named &&
          std::none_of(out.from.begin(), out.from.end(), [&](const KeptCopy& f) { return f.folder == k.folder; })) {
        out.from.push_back(k);
      }
    }
  } else if (byGone && out.from.empty()) {
    std::vector<std::map<std::string, std::string>> records;
    if (checkedMeta) records.push_back(*checkedMeta);
    out = byGoneFolders(published, kept, records);
  }
  return out;
}

bool SharedStore::startFromWhereItCameFrom() {
  // The published file is missing, or there but cut short or garbled: it did not seed.
  const std::filesystem::path published = publishedFile();
  const auto kept = workingCopiesElsewhere(key_, schema_, home_, computer_.slug());
  if (kept.empty()) return false;
  const auto identity = fileIdentity(published);
  const auto origins = cameFrom(published, std::nullopt, computer_.slug(), kept, true);
  if (origins.from.empty()) return false;
  return orFallBack(
      [&]() -> bool {
        // A new, empty store file of this key and writer, started as a seed is.
        startWorkingCopy(std::nullopt, origins, kept, identity);
        return files::present(workingFile_);
      },
      [&](const std::exception_ptr& failure) -> bool {
        warn("could not start " + workingFile_.string() + " from this computer's working copy " +
             origins.from.front().file.string() + ": " + failures::failureText(failure));
        return false;
      });
}

SharedStore::TakenIn SharedStore::takeInto(OneConnectionDriver& target, const KeptCopy& from,
                                           const std::optional<std::string>& published, bool movedIn) {
  db::SharedStoreDatabase database(target);
  return database.transaction([&]() -> TakenIn {
    auto& q = database.queries();
    Tx tx(target.connection(), *this, metaInteger(meta(q, "hlc")).value_or(0));
    std::int64_t generation = metaInteger(meta(q, "generation")).value_or(0);
    std::int64_t theirs = 0;
    TakenIn taken;
    const std::string own = localFolder_.filename().string();
    // A copy is a fork: of the folder it was copied from, only what was written there
    // before the copy was made is its own, by each row's own clock, give or take the slack
    // the computers' clocks may differ by. A folder that moved left nothing behind.
    std::optional<std::int64_t> upTo;
    if (!movedIn) {
      const auto here = folderIdentity(key_.dataFolder());
      std::optional<std::int64_t> made;
      if (const auto recorded = meta(q, FOLDER_MADE); recorded && here) {
        const std::string start = own + "|" + *here + "|";
        if (recorded->starts_with(start)) made = metaInteger(recorded->substr(start.size()));
      }
      if (made || placeOf(from) == Place::STANDS) {
        if (!made) {
          if (const auto age = dataFolderAgeMs()) {
            made = wallMillis() - *age;
            if (here) putMeta(q, FOLDER_MADE, own + "|" + *here + "|" + std::to_string(*made));
          }
        }
        const std::int64_t bound =
            made ? lastHlcAt(*made + SharedStores::LATE_ROWS_CLOCK_SLACK_MS) : std::numeric_limits<std::int64_t>::min();
        // A clock before any a row can be stamped by tells nothing.
        if (bound >= REAL_HLC_FLOOR) {
          upTo = bound;
        } else {
          taken.undated = true;
        }
      }
    }
    std::vector<std::string> theirPending;
    orFallBack(
        [&] {
          Connection source = openReadOnly(from.file);
          // Rows taken in stay for good: a copy whose indexes disagree with its tables gives none.
          if (const auto answer = integrityCheck(source); answer != std::optional<std::string>("ok")) {
            source.close();
            throw std::runtime_error("it failed its integrity check: " + answer.value_or("null"));
          }
          const auto values = readMetaMap(source);
          theirs = metaInteger(metaIn(values, "generation")).value_or(0);
          theirPending = linesOf(metaIn(values, TAKE_IN_PENDING).value_or(""));
          taken.rows = takeRowsFrom(tx, source, upTo);
          source.close();
          generation = std::max(generation, theirs);
        },
        [&](const std::exception_ptr& failure) { taken.problem = failures::failureText(failure); });
    // The working copies still to take in, with those the one taken in was still to take in.
    const auto listed = meta(q, TAKE_IN_PENDING);
    std::vector<std::string> pending = linesOf(listed.value_or(""));
    std::erase(pending, from.folder);
    if (taken.problem) pending.push_back(from.folder);
    for (const auto& folder : theirPending) {
      if (folder == own) continue;
      taken.carried.push_back(folder);
      if (std::find(pending.begin(), pending.end(), folder) == pending.end()) pending.push_back(folder);
    }
    if (listed || !pending.empty()) putMeta(q, TAKE_IN_PENDING, linesText(pending));
    if (!taken.problem) {
      putMeta(q, TOOK_IN_FROM, published.value_or("") + "|" + from.folder);
      // Taken in up to a moment, it is not all there, and a later look must not take it for that.
      if (!upTo) {
        std::vector<std::string> done = linesOf(meta(q, TAKEN_IN).value_or(""));
        std::erase_if(done, [&](const std::string& line) { return line.starts_with(from.folder + " "); });
        done.push_back(from.folder + " " + std::to_string(theirs));
        putMeta(q, TAKEN_IN, linesText(done));
      }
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

std::vector<std::pair<SharedStore::KeptCopy, SharedStore::TakenIn>> SharedStore::takeAllInto(
    OneConnectionDriver& target, const Origins& origins, const std::vector<KeptCopy>& kept,
    const std::optional<std::string>& published) {
  std::vector<std::pair<KeptCopy, TakenIn>> out;
  std::vector<KeptCopy> next = origins.from;
  const auto queue = [&](const std::string& folder) {
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptCopy& c) { return c.folder == folder; });
    if (found != kept.end() &&
        std::none_of(next.begin(), next.end(), [&](const KeptCopy& c) { return c.folder == folder; })) {
      next.push_back(*found);
    }
  };
  if (next.empty()) return out;
  // What the file was still to take in already (a seed's list, of the working copy that
  // published it), with the origins.
  db::SharedStoreQueries q(target);
  for (const auto& folder : linesOf(meta(q, TAKE_IN_PENDING).value_or(""))) queue(folder);
  for (std::size_t i = 0; i < next.size(); ++i) {
    const KeptCopy k = next[i];
    const bool movedIn = std::find(origins.movedIn.begin(), origins.movedIn.end(), k.folder) != origins.movedIn.end();
    TakenIn taken = takeInto(target, k, published, movedIn);
    for (const auto& folder : taken.carried) queue(folder);
    out.emplace_back(k, std::move(taken));
  }
  return out;
}

void SharedStore::reportTakeIn(const TakenIn& taken, const KeptCopy& from, bool started) {
  const std::string prefix = storeLinePrefix();
  const auto nameOf = [&](bool byFolder) { return byFolder ? from.folder : from.file.string(); };
  if (taken.problem) {
    warn("could not take the rows of " + from.file.string() + " into the working copy of " + key_.text() + ": " +
         *taken.problem);
    addRunLine(fitted([&](bool byFolder) {
      return prefix + " has not taken in the rows of this computer's working copy " + nameOf(byFolder) +
             ", kept for the folder it came from \u2014 " + *taken.problem + "; tried again on the next run.";
    }));
    return;
  }
  if (taken.undated) {
    addRunLine(fitted([&](bool byFolder) {
      return prefix + " took in this computer's working copy " + nameOf(byFolder) +
             ", kept for the folder it was copied from, as it is now: when this folder was made cannot be told, so "
             "what was written there since came in too.";
    }));
  }
  if (taken.rows == 0) return;
  markDirty(std::string(started ? "this computer's new working copy of it took in " + rows(taken.rows) +
                                      " its published file lacked,"
                                : "this computer's working copy of it took in " + rows(taken.rows)) +
            " from this computer's working copy " + from.file.string() + ", kept for the folder it came from");
}

void SharedStore::reportNoneTakenIn(const Origins& origins, const std::vector<KeptCopy>& kept,
                                    const std::string& cause) {
  const auto& named = origins.possible.empty() ? kept : origins.possible;
  addRunLine(fitted([&](bool byFolder) {
    std::string list;
    for (const auto& k : named) {
      list += (list.empty() ? "" : ", ") + (byFolder ? k.folder : k.file.string());
      if (std::any_of(origins.untold.begin(), origins.untold.end(),
                      [&](const KeptCopy& u) { return u.folder == k.folder; })) {
        list += " (whether its folder is gone cannot be told)";
      }
    }
    return storeLinePrefix() + " took in no rows of this computer's working " +
           (named.size() == 1 ? "copy " : "copies ") + list + ", kept for other folders: " + cause +
           " to say which it came from.";
  }));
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
    const bool present = files::namePresent(publishedFile());
    reportNoneTakenIn(cameFrom(publishedFile(), std::nullopt, slug, kept, true), kept,
                      present ? "this computer's published file in its folder cannot be read"
                              : "its folder brought no published file of this computer");
    return;
  }
  std::vector<std::string> pending;
  std::map<std::string, std::int64_t> taken;
  std::optional<std::string> tookIn;
  std::optional<std::string> recorded;
  std::map<std::string, std::string> ownMeta;
  const bool writable = withWorking([&](OneConnectionDriver&, Connection& conn, bool w) {
    ownMeta = readMetaMap(conn);
    pending = linesOf(metaIn(ownMeta, TAKE_IN_PENDING).value_or(""));
    taken = takenInOf(ownMeta);
    tookIn = metaIn(ownMeta, TOOK_IN_FROM);
    recorded = metaIn(ownMeta, "published_stamp");
    return w;
  });
  // A working copy a newer build made is that build's to take in.
  if (!writable) return;
  const auto kept = workingCopiesElsewhere(key_, schema_, home_, slug);
  Origins origins;
  const auto add = [&](const KeptCopy& k) {
    if (std::none_of(origins.from.begin(), origins.from.end(),
                     [&](const KeptCopy& f) { return f.folder == k.folder; })) {
      origins.from.push_back(k);
    }
  };
  for (const auto& k : kept) {
    if (std::find(pending.begin(), pending.end(), k.folder) != pending.end()) add(k);
  }
  if (origins.from.size() < pending.size()) {
    for (const auto& folder : pending) {
      if (std::none_of(origins.from.begin(), origins.from.end(),
                       [&](const KeptCopy& k) { return k.folder == folder; })) {
        warn("the working copy " + folder + " that " + workingFile_.string() +
             " was still to take in is no longer there; its rows were not taken in");
      }
    }
    withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
      db::SharedStoreQueries q(driver);
      std::vector<std::string> still;
      for (const auto& k : origins.from) still.push_back(k.folder);
      putMeta(q, TAKE_IN_PENDING, linesText(still));
    });
  }
  // Kept for this very folder where it stood before, and changed since it was taken in.
  for (const auto& k : keptForThisFolder(kept)) {
    const auto generation = metaInteger(metaIn(*k.meta, "generation")).value_or(0);
    origins.movedIn.push_back(k.folder);
    if (const auto was = taken.find(k.folder); was == taken.end() || was->second < generation) add(k);
  }
  // This computer's published file, unless it is still the one it published last or was
  // looked at already, names where it came from. A folder that is not the one this working
  // copy was last written for (it moved here from another file system, or was made anew
  // here) came from somewhere even when its files tell nothing: a folder that is gone.
  const std::filesystem::path published = publishedFile();
  const auto identity = fileIdentity(published);
  const auto here = folderIdentity(key_.dataFolder());
  const auto wasFor = recordOf(ownMeta, DATA_FOLDER, localFolder_.filename().string());
  const bool arrived = here && wasFor && *wasFor != *here;
  const bool changed =
      identity && !(tookIn && tookIn->starts_with(*identity + "|")) && stampKey(mirror::stampOf(published)) != recorded;
  if (!kept.empty() && (changed || arrived)) {
    const auto checkedMeta = identity ? checkedMetaOf(published) : std::nullopt;
    const auto named = publishedFromHere(published, checkedMeta, slug, kept);
    const auto publisher = std::find_if(
        kept.begin(), kept.end(), [&](const KeptCopy& k) { return std::optional<std::string>(k.folder) == named; });
    if (publisher != kept.end()) {
      add(*publisher);
    } else if (!named && arrived && keptForThisFolder(kept).empty()) {
      std::vector<std::map<std::string, std::string>> records{ownMeta};
      if (checkedMeta) records.push_back(*checkedMeta);
      const Origins gone = byGoneFolders(published, kept, records);
      for (const auto& k : gone.from) add(k);
      if (gone.from.empty() && !gone.possible.empty()) {
        reportNoneTakenIn(gone, kept,
                          !identity     ? "its folder brought no published file of this computer"
                          : checkedMeta ? "this computer's published file in its folder names none of them"
                                        : "this computer's published file in its folder cannot be read");
      }
    }
    // Looked at once for this file and this folder.
    withWorking([&](OneConnectionDriver& driver, Connection&, bool) {
      db::SharedStoreQueries q(driver);
      if (identity && publisher == kept.end()) putMeta(q, TOOK_IN_FROM, *identity + "|");
      if (arrived) putWritersMeta(q);
    });
  }
  if (origins.from.empty()) return;
  const auto took = withWorking(
      [&](OneConnectionDriver& driver, Connection&, bool) { return takeAllInto(driver, origins, kept, identity); });
  for (const auto& [k, t] : took) reportTakeIn(t, k, false);
}

void SharedStore::addRunLine(const std::string& line) const {
  if (SharedStores* registry = registry_.load()) registry->addRunLine(line);
}

std::string SharedStore::storeLinePrefix() const {
  return "Shared store: the " + kind() + " store of " + key_.stem() + " (store " + key_.storeId() + ")";
}

}  // namespace vesperline::store::shared
