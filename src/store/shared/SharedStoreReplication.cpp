// The replication steps a store calls from its reads and writes. Seeding from this
// computer's published file, scrubbing tombstone payloads, the peer list and the
// registry's set of stores to publish and copying a copied config's kept rows are not
// built yet: until they are, a working copy is never seeded, tombstones keep what they
// hold, there are no peers, nothing is queued for publishing and a copied config's store
// starts empty.
#include <system_error>

#include "store/shared/SharedStore.h"

namespace vesperline::store::shared {

bool SharedStore::seedFromPublished() {
  std::error_code ec;
  return std::filesystem::exists(workingFile_, ec);
}

void SharedStore::scrubTombstonePayloads(Connection&) {}

std::vector<PeerCopy> SharedStore::peersNow() { return {}; }

void SharedStore::markDirty() {}

void SharedStore::copyKeptRows(SharedStore&) {}

}  // namespace vesperline::store::shared
