#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "store/StoreKey.h"

// Which shared store a session config belongs to: the store id a config states, the key
// of a config (cached by the file's stamp) and the ids the other configs of a data
// folder claim. Process-wide; safe for concurrent use.
namespace vesperline::store::StoreIds {

inline constexpr const char* SUPERSEDED_PREFIX = "superseded-by-";
inline constexpr const char* RETIRED_MARKER = "retired-into";

// What a config file states.
struct StatedNone {
  friend bool operator==(const StatedNone&, const StatedNone&) = default;
};
struct StatedUnreadable {
  friend bool operator==(const StatedUnreadable&, const StatedUnreadable&) = default;
};
struct StatedId {
  std::string id;
  std::optional<std::string> stem;  // "storeIdStem" when present and not blank
  friend bool operator==(const StatedId&, const StatedId&) = default;
};
using Stated = std::variant<StatedNone, StatedUnreadable, StatedId>;
// "None", "Unreadable", "Id(Ab-1, night)"
std::string text(const Stated& stated);

// 1 to 64 ASCII letters, digits and "-", not starting with "-".
bool isValid(const std::optional<std::string>& id);
// One or more characters, none of them "/" or "\".
bool isValidStem(const std::string& stem);
// A UUID text of version 3 or 8 whose canonical form is the id lower-cased.
bool startsClean(const std::string& id);

// Reads the store id the config states (warning unless quiet).
Stated statedIn(const std::filesystem::path& config, bool quiet = false);

// The key of the config's stores, or none when it gets no shared store this time.
std::optional<StoreKey> keyFor(const std::filesystem::path& config, const std::filesystem::path& home);
std::optional<StoreKey> keyFor(const std::filesystem::path& config);

std::filesystem::path ownerFile(const std::filesystem::path& folder, const std::string& stem);
std::filesystem::path skipPath(const std::filesystem::path& folder, const std::filesystem::path& config);

// The folded id each config of the folder claims, by the config's absolute path.
std::map<std::filesystem::path, std::string> claimsOf(const std::filesystem::path& folder);
// The ids claimed by the folder's other configs.
std::set<std::string> claimedIn(const std::filesystem::path& folder, const std::filesystem::path& config);

// The file name without the text from its last "." on.
std::string stemOf(const std::filesystem::path& file);

// Copied configs, store-id recovery and supersession.
namespace copies {

// A store id this computer holds a working copy of, with the newest last-modified time
// (epoch milliseconds) of that copy's kind files.
struct OwnId {
  std::string id;
  std::int64_t newestMs = 0;
  friend bool operator==(const OwnId&, const OwnId&) = default;
};

// The key of a config that was copied under another name from the config the id was
// written for (its "storeIdStem"), while that owner still states the same id; none when
// the config is no copy.
std::optional<StoreKey> copyKey(const std::filesystem::path& folder, const std::filesystem::path& config,
                                const std::string& stem, const StatedId& stated);
// The copy's own id: the version-3 UUID of "vesperline-store-copy|" + id + "|" + the
// folded stem (MD5 of exactly those bytes, no namespace), in canonical form.
std::string derivedId(const std::string& copiedId, const std::string& stem);
// The ids this computer's working copies of the folder's stores record for a config of
// this stem (retired copies, stem keys and invalid ids left out), in listing order.
std::vector<OwnId> ownIdsFor(const std::filesystem::path& folder, const std::string& stem,
                             const std::filesystem::path& home);
// The smallest clean id an entry "superseded-by-<id>" of the id's store folder names.
std::optional<std::string> supersederOf(const std::filesystem::path& folder, const std::string& id);
// The end of the id's chain of replacements; a loop stops before its first repetition.
std::string replacementOf(const std::filesystem::path& folder, const std::string& id);
// The ids the folder's other configs claim; none when they cannot be found.
std::optional<std::set<std::string>> claimsForRecover(const std::filesystem::path& folder,
                                                      const std::filesystem::path& config);
// The newest candidate, after its replacements, that no other config claims.
std::optional<std::string> recoverAmong(const std::filesystem::path& folder, const std::vector<OwnId>& candidates,
                                        const std::optional<std::set<std::string>>& claims);

}  // namespace copies

}  // namespace vesperline::store::StoreIds
