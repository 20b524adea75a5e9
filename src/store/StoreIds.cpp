/*
 * Works out which store a config belongs to from the id it states, telling a copied config from a
 * renamed one, and falls back to a recovered id or to the file's own stem. keyFor runs statedIn,
 * then the copies functions, and caches the result against file stamps. claimsOf gathers the ids a
 * whole folder claims, and claimedIn leaves out the asking config so that recovery can avoid ids
 * in use elsewhere. One mutex guards both process-wide maps, but it is not held while configs are
 * read, so two threads may work out the same key at once.
 */
#include "store/StoreIds.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "store/Fallback.h"
#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"
#include "support/uuid/Uuid.h"

namespace vesperline::store::StoreIds {

namespace {

// A key with the file states it was worked out from. The owner is set only when the config names
// another config's stem, because the key then depends on that file too.
struct Cached {
  std::optional<Stamp> stamp;
  std::optional<std::filesystem::path> owner;
  std::optional<Stamp> ownerStamp;
  StoreKey key;
};

bool sameOwner(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  return a.has_value() == b.has_value() && (!a || files::samePath(*a, *b));
}

struct State {
  std::mutex mutex;
  std::unordered_map<std::string, Cached> keys;
  // The last successful listing of each folder, which claimsOf falls back on when a later listing
  // fails.
  std::map<std::filesystem::path, std::map<std::filesystem::path, std::string>> folderClaims;
};

State& state() {
  // Allocated once and never destroyed, so calls made while other statics are being torn down
  // still find a live mutex and maps.
  static auto& s = *new State;
  return s;
}

void warn(const std::string& text) { LocalStore::warn("shared store: " + text); }

bool blank(const std::string& s) { return vesperline::text::trimAsciiSpace(s).empty(); }

}  // namespace

std::string text(const Stated& stated) {
  if (std::holds_alternative<StatedNone>(stated)) return "None";
  if (std::holds_alternative<StatedUnreadable>(stated)) return "Unreadable";
  const auto& id = std::get<StatedId>(stated);
  return "Id(" + id.id + ", " + id.stem.value_or("null") + ")";
}

bool isValid(const std::optional<std::string>& id) {
  if (!id || id->empty() || id->size() > 64 || (*id)[0] == '-') return false;
  for (char c : *id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isValidStem(const std::string& stem) {
  return !stem.empty() && stem.find('/') == std::string::npos && stem.find('\\') == std::string::npos;
}

bool startsClean(const std::string& id) {
  const auto parsed = uuid::parse(id);
  return parsed && parsed->canonical == StoreKey::fold(id) && (parsed->version == 3 || parsed->version == 8);
}

// The outcomes are kept apart because keyFor treats them differently: None lets it recover an id
// or use the stem, while Unreadable gives the config no key this time.
Stated statedIn(const std::filesystem::path& config, bool quiet) {
  std::string content;
  // The first step either settles the answer early or returns nothing, having filled content for
  // the parsing below.
  const std::optional<Stated> unread = orFallBack(
      [&]() -> std::optional<Stated> {
        std::error_code ec;
        // Only a file known to be missing states nothing. If the lookup itself fails, the read is
        // still tried, and its failure gives Unreadable.
        if (!std::filesystem::exists(config, ec) && !ec) return StatedNone{};
        content = files::readInput(config, files::MAX_CONFIG_BYTES);
        if (vesperline::text::findMalformedUtf8(content) != std::string::npos) {
          throw files::FileError("the file is not UTF-8 text");
        }
        return std::nullopt;
      },
      [&](const std::exception_ptr& failure) -> std::optional<Stated> {
        if (!quiet) warn("could not read " + config.string() + " for its store id: " + failures::failureText(failure));
        return StatedUnreadable{};
      });
  if (unread) return *unread;
  std::string_view body = content;
  // A leading UTF-8 byte order mark is dropped before parsing; it is not part of the JSON text.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  json::Value root;
  try {
    root = json::parse(body);
  } catch (const json::ParseError&) {
    if (!quiet) warn(config.string() + " did not parse; its rows are not kept this time");
    return StatedUnreadable{};
  }
  if (!root.isObject()) {
    if (!quiet) warn(config.string() + " did not parse; its rows are not kept this time");
    return StatedUnreadable{};
  }
  const auto id = json::scalarText(root.find("storeId"));
  if (!id) return StatedNone{};
  if (!isValid(id)) {
    if (!quiet) warn(config.string() + " states a store id (" + *id + ") that is not one; its name keys the store");
    // An id of the wrong form counts as no id, not as an unreadable file, so the config can still
    // get a store.
    return StatedNone{};
  }
  std::optional<std::string> stem = json::scalarText(root.find("storeIdStem"));
  if (stem && blank(*stem)) stem.reset();
  return StatedId{*id, stem};
}

std::string stemOf(const std::filesystem::path& file) {
  // Only the last dot counts: "night.v2.json" gives "night.v2", and ".json" gives an empty stem,
  // which keyFor refuses.
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::filesystem::path ownerFile(const std::filesystem::path& folder, const std::string& stem) {
  return folder / (stem + ".json");
}

std::filesystem::path skipPath(const std::filesystem::path& folder, const std::filesystem::path& config) {
  return files::absoluteNormal(folder / config.filename());
}

std::optional<StoreKey> keyFor(const std::filesystem::path& config) { return keyFor(config, LocalStore::homeFolder()); }

std::optional<StoreKey> keyFor(const std::filesystem::path& config, const std::filesystem::path& home) {
  const std::filesystem::path cfg = files::absoluteNormal(config);
  if (!cfg.has_filename() || !cfg.has_parent_path() || cfg.parent_path() == cfg) return std::nullopt;
  const std::filesystem::path folder = cfg.parent_path();
  const std::string stem = stemOf(cfg);
  // A stem of "." or ".." would name the hidden folder's parent or the hidden folder
  // itself as the store folder, and an empty one the hidden folder.
  if (const std::string folded = StoreKey::fold(stem); folded.empty() || folded == "." || folded == "..") {
    warn(cfg.string() + " has no name that can key a store; its rows are not kept this time");
    return std::nullopt;
  }
  // A config read from a pipe or a device (`plan <(…)`) stands in no folder that other
  // computers share: a store keyed by its descriptor's name would be a new one each run.
  if (std::error_code ec; std::filesystem::exists(cfg, ec) && !std::filesystem::is_regular_file(cfg, ec)) {
    warn(cfg.string() + " is read from a pipe or a device, not a file in a folder; its rows are not kept this time");
    return std::nullopt;
  }
  // The stamp is taken before the file is read. If the file changes in between, the entry carries
  // the older stamp and the next call works the key out again.
  const auto stamp = mirror::stampOf(cfg);
  // The home folder is part of the cache key because recovery looks at the working copies under
  // it.
  const std::string cacheKey = home.string() + "|" + cfg.string();

  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.keys.find(cacheKey); it != s.keys.end() && it->second.stamp == stamp) {
      const Cached& c = it->second;
      // An entry holds only while the owner's stamp is unchanged as well: an edit to the owner, or
      // its removal, can turn a copy into a renamed config.
      if (!c.owner || mirror::stampOf(*c.owner) == c.ownerStamp) return c.key;
    }
  }

  const Stated stated = statedIn(cfg);
  // This result is not cached, so the next call tries the file again.
  if (std::holds_alternative<StatedUnreadable>(stated)) return std::nullopt;
  std::optional<std::filesystem::path> owner;
  if (const auto* id = std::get_if<StatedId>(&stated)) {
    if (id->stem && StoreKey::fold(*id->stem) != StoreKey::fold(stem) && isValidStem(*id->stem)) {
      owner = ownerFile(folder, *id->stem);
    }
  }
  const std::optional<Stamp> ownerStamp = owner ? mirror::stampOf(*owner) : std::nullopt;
  // With an owner that exists but cannot be read, a copy cannot be told from a renamed config, so
  // no key is given. A missing owner passes on.
  if (owner && ownerStamp && std::holds_alternative<StatedUnreadable>(statedIn(*owner, true))) return std::nullopt;

  std::optional<StoreKey> key;
  if (const auto* id = std::get_if<StatedId>(&stated)) {
    // Say day.json states Ab-1 with the stem "night". While night.json also states Ab-1, day.json
    // is a copy and gets a derived id; once night.json is gone, day.json was renamed and keeps
    // Ab-1.
    key = copies::copyKey(folder, cfg, stem, *id);
    if (!key) key.emplace(folder, id->id, stem, true);
  } else {
    const auto candidates = copies::ownIdsFor(folder, stem, home);
    std::optional<std::string> chosen;
    // The claims are gathered only when there is a candidate, since that means reading the
    // folder's other configs.
    if (!candidates.empty()) chosen = copies::recoverAmong(folder, candidates, copies::claimsForRecover(folder, cfg));
    if (chosen) {
      key.emplace(folder, *chosen, stem, true);
    } else {
      key.emplace(folder, stem, stem, false);
    }
  }

  Cached fresh{stamp, owner, ownerStamp, *key};
  // The lock is taken again only here, because claimsOf, reached through claimsForRecover, locks
  // the same non-recursive mutex.
  std::lock_guard lock(s.mutex);
  auto it = s.keys.find(cacheKey);
  if (it != s.keys.end() && it->second.stamp == fresh.stamp && sameOwner(it->second.owner, fresh.owner) &&
      it->second.ownerStamp == fresh.ownerStamp) {
    // Another thread got here first from the same file states; its key is returned so that both
    // callers agree.
    return it->second.key;
  }
  if (it != s.keys.end()) {
    it->second = std::move(fresh);
    return it->second.key;
  }
  return s.keys.emplace(cacheKey, std::move(fresh)).first->second.key;
}

std::map<std::filesystem::path, std::string> claimsOf(const std::filesystem::path& folder) {
  const std::filesystem::path folderN = files::absoluteNormal(folder);
  std::map<std::filesystem::path, std::string> claims;
  const bool listed = orFallBack(
      [&] {
        std::vector<std::filesystem::path> configs;
        for (const auto& entry : std::filesystem::directory_iterator(folderN)) {
          std::error_code ec;
          if (!entry.is_regular_file(ec)) continue;
          if (StoreKey::fold(entry.path().filename().string()).ends_with(".json")) configs.push_back(entry.path());
        }
        auto nameOf = [](const std::filesystem::path& p) {
          const std::string folded = StoreKey::fold(p.filename().string());
          // The 5 is the length of ".json", which every path in configs ends with once folded.
          return folded.substr(0, folded.size() - 5);
        };
        std::set<std::string> stems;
        // All stems are collected before any file is judged, because the listing order is
        // unspecified and a side file may come before its config.
        for (const auto& p : configs) stems.insert(nameOf(p));
        for (const auto& p : configs) {
          const std::string name = nameOf(p);
          // A side file of another config of the folder ("night.result.json").
          if (const auto dot = name.find('.'); dot != std::string::npos && stems.count(name.substr(0, dot)) > 0) {
            continue;
          }
          const std::filesystem::path file = files::absoluteNormal(p);
          std::string content;
          try {
            content = files::readFile(file, files::MAX_CONFIG_BYTES);
          } catch (const files::FileError&) {
            // One unreadable config only loses its own claim; a failure of the listing itself
            // drops the whole result.
            continue;
          }
          // A plain text search spares most unrelated JSON files a second read and a parse.
          if (content.find("\"storeId\"") == std::string::npos) continue;
          const Stated stated = statedIn(file, true);
          const auto* id = std::get_if<StatedId>(&stated);
          if (id == nullptr) continue;
          // A copy claims its derived id, not the one it states, just as keyFor would key it.
          std::optional<StoreKey> key = copies::copyKey(folderN, file, stemOf(file), *id);
          if (!key) key.emplace(folderN, id->id, stemOf(file), true);
          // Folded because recoverAmong looks ids up in folded form.
          claims[file] = StoreKey::fold(key->storeId());
        }
        return true;
      },
      [&](const std::exception_ptr& failure) {
        warn("could not list " + folder.string() + " for its configs' store ids: " + failures::failureText(failure));
        return false;
      });
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!listed) return s.folderClaims[folderN];  // the earlier map, or an empty one that is recorded
  s.folderClaims[folderN] = claims;
  return claims;
}

std::set<std::string> claimedIn(const std::filesystem::path& folder, const std::filesystem::path& config) {
  const auto skip = skipPath(folder, config);
  std::set<std::string> out;
  for (const auto& [file, id] : claimsOf(folder)) {
    // The config's own claim is left out; otherwise it could block the recovery of its own id.
    if (!files::samePath(file, skip)) out.insert(id);
  }
  return out;
}

}  // namespace vesperline::store::StoreIds
