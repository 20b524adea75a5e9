#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/codec/Equality.h"

namespace vesperline::exporter {

// The name and object type under which NINA's Orbitals plugin knows a comet or asteroid.
struct OrbitalsIdentity {
  std::optional<std::string> orbitalsName;
  std::optional<std::int32_t> objectType;

  friend bool operator==(const OrbitalsIdentity&, const OrbitalsIdentity&) = default;
};

// What the config, the importing NINA plugin and the rig allow for exporting moving
// targets. The loader fills it from the config; the planning commands then replace the
// importer's four flags by copy (`with`).
struct MovingExport {
  bool orbitalsInstalled = false;
  bool importerBuildsOrbitals = false;
  std::string noImporterReason;  // why not Orbitals when the importer cannot build it
  bool orbitalsEveryTarget = false;
  bool importerOffsetsOrbitals = false;
  std::optional<double> pixelScaleArcsecPerPx;  // none when the rig states no optics
  // Per target id, in config order; one entry per id.
  std::vector<std::pair<std::string, OrbitalsIdentity>> identities;
  std::optional<bool> importerBuildsReservedVisit;

  // The identity stored under the target id, or null.
  const OrbitalsIdentity* identityOf(const std::string& targetId) const {
    for (const auto& [id, identity] : identities) {
      if (id == targetId) return &identity;
    }
    return nullptr;
  }

  template <class Change>
  MovingExport with(Change&& change) const {
    MovingExport copy = *this;
    change(copy);
    return copy;
  }

  friend bool operator==(const MovingExport& a, const MovingExport& b) {
    return a.orbitalsInstalled == b.orbitalsInstalled && a.importerBuildsOrbitals == b.importerBuildsOrbitals &&
           a.noImporterReason == b.noImporterReason && a.orbitalsEveryTarget == b.orbitalsEveryTarget &&
           a.importerOffsetsOrbitals == b.importerOffsetsOrbitals &&
           sameOptionalDouble(a.pixelScaleArcsecPerPx, b.pixelScaleArcsecPerPx) && a.identities == b.identities &&
           a.importerBuildsReservedVisit == b.importerBuildsReservedVisit;
  }
};

}  // namespace vesperline::exporter
