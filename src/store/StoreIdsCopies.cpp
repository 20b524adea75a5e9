// Copied configs, supersession and store-id recovery are not built yet: no config is a
// copy, and no config that states no id finds ids of its own.
#include "store/StoreIds.h"

namespace vesperline::store::StoreIds::copies {

std::optional<StoreKey> copyKey(const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                                const StatedId&) {
  return std::nullopt;
}

std::vector<std::string> ownIdsFor(const std::filesystem::path&, const std::string&, const std::filesystem::path&) {
  return {};
}

std::set<std::string> claimsForRecover(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

std::optional<std::string> recoverAmong(const std::filesystem::path&, const std::vector<std::string>&,
                                        const std::set<std::string>&) {
  return std::nullopt;
}

}  // namespace vesperline::store::StoreIds::copies
