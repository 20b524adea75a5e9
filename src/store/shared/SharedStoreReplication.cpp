// The replication steps a store calls from its reads and writes. Seeding from this
// computer's published file, scrubbing tombstone payloads and copying a copied config's
// kept rows are not built yet: until they are, a working copy is never seeded, tombstones
// keep what they hold and a copied config's store starts empty.
#include <system_error>

#include "store/SharedStores.h"
#include "store/shared/SharedStore.h"

namespace vesperline::store::shared {

bool SharedStore::seedFromPublished() {
  std::error_code ec;
  return std::filesystem::exists(workingFile_, ec);
}

void SharedStore::scrubTombstonePayloads(Connection&) {}

std::vector<PeerCopy> SharedStore::peersNow() { return refreshPeersNow(); }

void SharedStore::markDirty() {
  SharedStores* registry = registry_.load();
  if (registry == nullptr) return;  // built directly: whoever built it publishes it
  if (auto self = weak_from_this().lock()) registry->markDirty(self);
}

void SharedStore::copyKeptRows(SharedStore&) {}

}  // namespace vesperline::store::shared
