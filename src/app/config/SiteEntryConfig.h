#pragma once

#include <optional>
#include <string>

#include "app/config/LocationConfig.h"
#include "model/Horizon.h"
#include "support/codec/Codec.h"

namespace vesperline {

// One entry of the config's `sites`: identity, location, custom horizon, minimum
// altitude, Sites Library link and forecast source. Every key is optional and written
// only when present, so an entry never carries a null.
struct SiteEntryConfig {
  std::optional<std::string> id;  // `homeSiteId` and the Moon tables refer to it
  std::optional<std::string> name;
  std::optional<LocationConfig> location;
  std::optional<HorizonProfile> horizon;
  std::optional<double> minAltitudeDeg;
  std::optional<std::string> linkedSiteId;
  std::optional<std::string> linkedSiteName;
  std::optional<std::string> forecastProviderId;

  static const codec::RecordCodec<SiteEntryConfig>& codec();
  friend bool operator==(const SiteEntryConfig& a, const SiteEntryConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
