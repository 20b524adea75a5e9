// Copied configs, store-id recovery and supersession: the cases in which the id a config
// states, or its own name, is not the store it should get.
#include <algorithm>
#include <exception>
#include <system_error>

#include "store/Fallback.h"
#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "store/StoreIds.h"
#include "store/StoreSchema.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/uuid/Uuid.h"

namespace vesperline::store::StoreIds::copies {

namespace {

void warn(const std::string& text) { LocalStore::warn("shared store: " + text); }

// An error while looking at the path answers false instead of throwing; isFolder does the same.
bool isRegularFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

bool isFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// The store_meta of the first kind file that opens as a store file; none when none does.
std::optional<std::map<std::string, std::string>> firstMeta(const std::vector<std::filesystem::path>& files) {
  using Meta = std::optional<std::map<std::string, std::string>>;
  for (const auto& file : files) {
    // A copy that cannot be opened or read is passed over.
    Meta meta = orNone([&]() -> Meta {
      Connection connection = shared::SharedStore::open(file);
      return shared::SharedStore::readMetaMap(connection);
    });
    if (meta) return meta;
  }
  return std::nullopt;
}

}  // namespace

// The result depends only on the copied id and the folded stem, so each computer derives the same
// id without writing anything. "Night" and "night" agree, but the copied id's case matters.
std::string derivedId(const std::string& copiedId, const std::string& stem) {
  return uuid::nameBasedV3("vesperline-store-copy|" + copiedId + "|" + StoreKey::fold(stem));
}

std::optional<StoreKey> copyKey(const std::filesystem::path& folder, const std::filesystem::path& config,
                                const std::string& stem, const StatedId& stated) {
  // The stem is checked for separators before it becomes part of a path, which keeps the owner
  // inside the folder.
  if (!stated.stem || StoreKey::fold(*stated.stem) == StoreKey::fold(stem) || !isValidStem(*stated.stem)) {
    return std::nullopt;
  }
  const std::filesystem::path owner = ownerFile(folder, *stated.stem);
  if (!isRegularFile(owner)) return std::nullopt;
  // A stem can differ in text and still lead to the config itself, which is then no copy.
  if (files::samePath(files::absoluteNormal(owner), files::absoluteNormal(config))) return std::nullopt;
  const Stated ownerStated = statedIn(owner, true);
  const auto* ownerId = std::get_if<StatedId>(&ownerStated);
  // The ids are compared exactly, case included. An owner that has since taken another id no
  // longer makes this config a copy.
  if (ownerId == nullptr || ownerId->id != stated.id) return std::nullopt;
  // The source key joins the stated id with the owner's stem, so the new key can say which store
  // it was copied from.
  auto source = std::make_shared<const StoreKey>(folder, stated.id, *stated.stem, true);
  return StoreKey(folder, derivedId(stated.id, stem), stem, true, std::move(source));
}

std::vector<OwnId> ownIdsFor(const std::filesystem::path& folder, const std::string& stem,
                             const std::filesystem::path& home) {
  const std::filesystem::path stores = home / shared::SharedStore::STORES_FOLDER;
  return orFallBack(
      [&]() -> std::vector<OwnId> {
        std::vector<OwnId> out;
        if (!isFolder(stores)) return out;
        // This matches the end of the names StoreKey::localKey builds, so working copies of other
        // data folders are passed over without opening a database.
        const std::string suffix = "-" + StoreKey::folderHash(files::absoluteNormal(folder));
        const std::string fstem = StoreKey::fold(stem);
        for (const auto& entry : std::filesystem::directory_iterator(stores)) {
          std::error_code ec;
          if (!entry.is_directory(ec) || !entry.path().filename().string().ends_with(suffix)) continue;
          const std::filesystem::path dir = entry.path();
          if (std::filesystem::exists(dir / RETIRED_MARKER, ec)) continue;
          std::vector<std::filesystem::path> kindFiles;
          for (const std::string& kind : StoreSchema::CONFIG_KINDS()) {
            if (auto f = dir / (kind + ".db"); isRegularFile(f)) kindFiles.push_back(f);
          }
          if (kindFiles.empty()) continue;
          const auto meta = firstMeta(kindFiles);
          if (!meta) continue;
          const auto id = meta->find("store_id");
          if (id == meta->end()) continue;
          const auto metaStem = meta->find("config_stem");
          const std::string recordedStem = metaStem == meta->end() ? "" : metaStem->second;
          // An id equal to the stem belongs to a store keyed by its name, so there is nothing to
          // recover. A missing config_stem counts as empty and does not match a stem with text.
          if (StoreKey::fold(recordedStem) != fstem || StoreKey::fold(id->second) == fstem || !isValid(id->second)) {
            continue;
          }
          std::int64_t newest = 0;
          for (const auto& f : kindFiles) {
            // Stamps are in nanoseconds and are cut to whole milliseconds: 1,999,999 ns gives 1.
            // Without a readable stamp the time stays 0, which sorts last among ordinary times.
            if (auto stamp = mirror::stampOf(f)) newest = std::max(newest, stamp->mtimeNs / 1'000'000);
          }
          out.push_back(OwnId{id->second, newest});
        }
        return out;
      },
      [&](const std::exception_ptr& failure) -> std::vector<OwnId> {
        warn("could not look for a store id in " + stores.string() + ": " + failures::failureText(failure));
        // A failure part-way also drops the ids already found, and keyFor then falls back to the
        // stem.
        return {};
      });
}

std::optional<std::string> supersederOf(const std::filesystem::path& folder, const std::string& id) {
  // The id becomes a folder name below, so its form is checked first; a valid one holds no
  // separator or dot.
  if (!isValid(id)) return std::nullopt;
  const std::filesystem::path markers = files::absoluteNormal(folder) / shared::SharedStore::FOLDER_NAME / id;
  if (!isFolder(markers)) return std::nullopt;
  return orFallBack(
      [&]() -> std::optional<std::string> {
        std::optional<std::string> smallest;
        const std::string prefix = SUPERSEDED_PREFIX;
        for (const auto& entry : std::filesystem::directory_iterator(markers)) {
          const std::string name = entry.path().filename().string();
          if (!name.starts_with(prefix)) continue;
          const std::string next = name.substr(prefix.size());
          // A marker counts only if it names a clean UUID other than this id, so a store cannot
          // replace itself.
          if (!isValid(next) || !startsClean(next) || StoreKey::fold(next) == StoreKey::fold(id)) continue;
          // Byte order of UTF-8 is code-point order; ids are ASCII, so it is also UTF-16 order.
          if (!smallest || next < *smallest) smallest = next;
        }
        return smallest;
      },
      [&](const std::exception_ptr& failure) -> std::optional<std::string> {
        warn("could not list " + markers.string() + " for the id that replaced it: " + failures::failureText(failure));
        return std::nullopt;
      });
}

std::string replacementOf(const std::filesystem::path& folder, const std::string& id) {
  std::set<std::string> seen{StoreKey::fold(id)};
  std::string current = id;
  while (true) {
    const auto next = supersederOf(folder, current);
    // With markers A to B and B to C, A ends at C. If B points back to A, A is already in seen and
    // the walk stops at B.
    if (!next || !seen.insert(StoreKey::fold(*next)).second) return current;
    current = *next;
  }
}

std::optional<std::set<std::string>> claimsForRecover(const std::filesystem::path& folder,
                                                      const std::filesystem::path& config) {
  // An exception becomes none, which recoverAmong takes as no known claims and not as a reason to
  // give up.
  return orNone([&]() -> std::optional<std::set<std::string>> { return claimedIn(folder, config); });
}

std::optional<std::string> recoverAmong(const std::filesystem::path& folder, const std::vector<OwnId>& candidates,
                                        const std::optional<std::set<std::string>>& claims) {
  std::vector<OwnId> ordered = candidates;
  // The newest comes first, and the stable sort keeps candidates with equal times in listing
  // order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const OwnId& a, const OwnId& b) { return a.newestMs > b.newestMs; });
  // Mapped one at a time, only as far as needed.
  for (const OwnId& candidate : ordered) {
    const std::string mapped = replacementOf(folder, candidate.id);
    // The claim is tested on the replacement, not the candidate: if the newest maps to a claimed
    // id, the next newest is tried. Without known claims the first one is taken.
    if (!claims || claims->count(StoreKey::fold(mapped)) == 0) return mapped;
  }
  // Each candidate is claimed elsewhere, or there were none; keyFor then keys the config by its
  // stem.
  return std::nullopt;
}

}  // namespace vesperline::store::StoreIds::copies
