// The replication steps a store calls from its reads and writes: seeding a missing
// working copy from this computer's published file, scrubbing tombstone payloads, the
// peer list and the registry's dirty set. Copying a copied config's kept rows is not built
// yet: until it is, a copied config's store starts empty.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/shared/SharedSchema.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"

#include "store/SharedStores.h"
#include "store/shared/SharedStore.h"

namespace vesperline::store::shared {

bool SharedStore::seedFromPublished() {
  std::error_code ec;
  if (std::filesystem::exists(workingFile_, ec)) return true;
  return seedNow();
}

bool SharedStore::seedNow() {
  if (seedFrom(computer_.slug())) return true;
  if (!computer_.installId()) return false;
  SharedStores* registry = registry_.load();
  SharedStores& slugs = registry != nullptr ? *registry : SharedStores::instance();
  for (const auto& slug : slugs.thisInstallSlugs(home_, *computer_.installId())) {
    if (slug != computer_.slug() && seedFrom(slug)) return true;
  }
  return false;
}

bool SharedStore::seedFrom(const std::string& slug) {
  std::error_code ec;
  if (std::filesystem::exists(workingFile_, ec)) return true;
  const std::filesystem::path published = publishedFileOf(slug);
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(published, ec))) return false;
  const std::filesystem::path seed = localFolder_ / ("." + kind() + ".seed");
  try {
    std::filesystem::create_directories(localFolder_);
    std::filesystem::copy_file(published, seed, std::filesystem::copy_options::overwrite_existing);
    bool good = false;
    {
      Connection conn = openReadOnly(seed, true);
      std::optional<std::string> answer;
      {
        Statement s = conn.prepare("PRAGMA quick_check");
        if (s.next()) answer = s.text(0);
      }
      if (answer == std::optional<std::string>("ok")) {
        const auto meta = readMetaMap(conn);
        const auto kindValue = meta.find("store_kind");
        const auto slugValue = meta.find("computer_slug");
        good = kindValue != meta.end() && kindValue->second == kind() && slugValue != meta.end() &&
               slugValue->second == slug;
      }
      conn.close();
    }
    // A hard link never replaces a working copy that appeared meanwhile.
    if (good && !std::filesystem::exists(workingFile_, ec) && ::link(seed.c_str(), workingFile_.c_str()) != 0 &&
        errno != EEXIST) {
      throw files::FileError("cannot move " + seed.string() + " to " + workingFile_.string() + ": " +
                             std::strerror(errno));
    }
    files::deleteIfExists(seed);
    return std::filesystem::exists(workingFile_, ec);
  } catch (...) {
    warn("could not start " + workingFile_.string() + " from " + published.string() + ": " +
         failures::failureText(std::current_exception()));
    return false;
  }
}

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

void SharedStore::markDirty() {
  SharedStores* registry = registry_.load();
  if (registry == nullptr) return;  // built directly: whoever built it publishes it
  if (auto self = weak_from_this().lock()) registry->markDirty(self);
}

void SharedStore::copyKeptRows(SharedStore&) {}

}  // namespace vesperline::store::shared
