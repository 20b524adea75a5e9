#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/run/RunSite.h"
#include "model/Horizon.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/time/Zone.h"

// Where a night is planned: the config's only site, its home site, the listed site
// nearest NINA's profile location (--site-near), or that point itself; which horizon
// limits the sky there; and what the user is told about the choice.
namespace vesperline::loader {

// A parsed --site-near value.
struct SiteNear {
  double latitudeDeg = 0.0;   // -90..90
  double longitudeDeg = 0.0;  // -180..180, east positive
  std::optional<double> elevationMeters;

  // "<lat>,<lon>[,<elevation m>]" with '.' decimals, blanks around each number allowed;
  // none when refused (wrong count, a field that is not a plain decimal number, an
  // infinite value, a coordinate out of range). Never throws.
  static std::optional<SiteNear> parse(std::string_view value);
  // The usage message for a refused value.
  static std::string invalid(std::string_view value);
  // "%.4f, %.4f" of latitude and longitude, '.' decimals.
  std::string text() const;
  // "SiteNear(latitude=…, longitude=…, elevationMeters=…|null)".
  std::string debugText() const;

  friend bool operator==(const SiteNear& a, const SiteNear& b) {
    return sameDouble(a.latitudeDeg, b.latitudeDeg) && sameDouble(a.longitudeDeg, b.longitudeDeg) &&
           sameOptionalDouble(a.elevationMeters, b.elevationMeters);
  }
};

// The planning criteria of a config with `horizon` in place of the config's own.
OptimizationCriteria criteriaFromConfig(const SessionConfig& config, const std::optional<HorizonProfile>& horizon);

// The outcome of site resolution.
struct ResolvedSite {
  SessionConfig config;               // the config as seen from the chosen site
  std::optional<std::string> siteId;  // the sites entry planned at, if any
  std::string source;                 // "config" or "cli"
  std::optional<HorizonProfile> horizon;
  std::optional<std::string> horizonSource;  // "config", "cli" or none
  std::vector<std::string> notes;            // mirror notes, then at most one planning note
  Location location;                         // from config.location, copied unchanged

  OptimizationCriteria criteria() const { return criteriaFromConfig(config, horizon); }
  run::SiteStamp stamp() const {
    return run::SiteStamp{siteId, location.latitudeDeg, location.longitudeDeg, source};
  }
  // The stamp and the notes, as the result and feasibility files record them.
  run::RunSite runSite() const { return run::RunSite{stamp(), notes}; }
};

// Great-circle distance (haversine, Earth diameter 12742.0176 km) from the point to the
// location, in km.
double distanceKm(const SiteNear& point, const LocationConfig& location);
// "%.1f km" below 100 km, else "%.0f km"; '.' decimals.
std::string kmText(double km);

// Resolves the site for a config, the --site-near point, the --horizon profile and the
// computer's time zone id (used for a night planned at the point). Logs at most one
// information line (both horizons given and different); never fails on a decoded config.
ResolvedSite resolveSite(const SessionConfig& config, const std::optional<SiteNear>& siteNear,
                         const std::optional<HorizonProfile>& cliHorizon, const std::string& systemZone);

// The computer's time zone id (IANA), "UTC" when it cannot be told.
using vesperline::systemZoneId;

}  // namespace vesperline::loader

template <>
struct std::hash<vesperline::loader::SiteNear> {
  std::size_t operator()(const vesperline::loader::SiteNear& s) const noexcept;
};
