#pragma once

#include <memory>
#include <optional>
#include <string>

#include "catalog/SimbadCache.h"
#include "catalog/SimbadClient.h"
#include "catalog/SimbadRecord.h"
#include "model/Target.h"

// Turns the identifier a target is looked up by into its sky object: from the cache when
// it holds the identifier, else from the catalogue, whose record is then cached under the
// identifier asked for and under the object's main identifier. One repository per run.
namespace vesperline::catalog {

class SimbadRepository {
 public:
  // The name of the repository's logger.
  static constexpr const char* LOGGER = "SimbadRepository";

  SimbadRepository(std::shared_ptr<const SimbadClient> client, std::shared_ptr<SimbadCache> cache);

  // A repository over a new client (its own HTTP client, the configured endpoints) and the
  // cache at its default path, read at once. Fetches nothing. The client's and the cache's
  // one-line reports go to `report`.
  static std::shared_ptr<SimbadRepository> create(const SimbadClient::Report& report);

  // The sky object of the identifier, or none when the catalogue gives no usable answer
  // (the client has reported why). Nothing is cached for a failed lookup.
  std::optional<DeepSkyObject> resolve(const std::string& identifier, const Cancellation* cancel = nullptr) const;

  // catalog and id from a main identifier of the form "NGC|IC|M <digits>" (else
  // "SIMBAD" and 0, a number beyond the 32-bit range included); the magnitude is V, else B.
  static DeepSkyObject toDeepSkyObject(const SimbadRecord& record);

  const SimbadCache& cache() const { return *cache_; }

 private:
  std::shared_ptr<const SimbadClient> client_;
  std::shared_ptr<SimbadCache> cache_;
};

}  // namespace vesperline::catalog
