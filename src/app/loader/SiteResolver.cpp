/*
 * Decides where a night is planned and words the notes that explain the choice. A --site-near
 * value is parsed to a point, and resolveSite picks the home view, a listed site within 10 km of
 * the point, or the point itself. Each outcome goes through resolved, which settles the horizon
 * first, since one of the planning notes depends on it, and then packs the config view, location
 * and notes. The view's own criteria keep the config's horizon, so planning criteria are taken
 * through criteriaFromConfig with the horizon chosen here.
 */
#include "app/loader/SiteResolver.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/config/SiteMirror.h"
#include "app/loader/LoaderLog.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline::loader {

namespace {

// The limit is inclusive: a site at exactly 10.0 km counts as near. The note for an unlisted point
// spells out 10 km as text, so the two must change together.
constexpr double NEAR_SITE_KM = 10.0;
constexpr double EARTH_DIAMETER_KM = 12742.0176;
constexpr double DEG_TO_RAD = 0.017453292519943295;

}  // namespace

std::optional<SiteNear> SiteNear::parse(std::string_view value) {
  std::vector<std::string> fields;
  // Splits on commas without dropping empty pieces: "48.1, 11.5" gives two fields, and a trailing
  // comma gives a third, empty one that still has to pass the number check. The count is tested
  // afterwards, so a fourth field refuses the value instead of being ignored.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    fields.emplace_back(text::trimAsciiSpace(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  std::array<double, 3> numbers{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto v = text::parseDecimal(fields[i]);
    if (!v) return std::nullopt;
    numbers[i] = *v;
  }
  // Written as a negated "inside the range" test so that a NaN, for which both comparisons are
  // false, is refused as well.
  if (!(numbers[0] >= -90.0 && numbers[0] <= 90.0)) return std::nullopt;
  if (!(numbers[1] >= -180.0 && numbers[1] <= 180.0)) return std::nullopt;
  SiteNear near{numbers[0], numbers[1], std::nullopt};
  if (fields.size() == 3) near.elevationMeters = numbers[2];
  return near;
}

std::string SiteNear::invalid(std::string_view value) {
  return "Invalid --site-near '" + std::string(value) +
         "' — expected <latitude>,<longitude>[,<elevation m>] in decimal degrees with '.' decimals, longitude "
         "east-positive, latitude -90..90 and longitude -180..180.";
}

std::string SiteNear::text() const { return text::formatFixed(latitudeDeg, 4) + ", " + text::formatFixed(longitudeDeg, 4); }

std::string SiteNear::debugText() const {
  return "SiteNear(latitude=" + text::formatDouble(latitudeDeg) + ", longitude=" + text::formatDouble(longitudeDeg) +
         ", elevationMeters=" + (elevationMeters ? text::formatDouble(*elevationMeters) : std::string("null")) + ")";
}

OptimizationCriteria criteriaFromConfig(const SessionConfig& config, const std::optional<HorizonProfile>& horizon) {
  const CriteriaConfig& c = config.criteria;
  OptimizationCriteria o;
  // Assigning through the base reference copies the CriteriaValues part alone. A field declared in
  // OptimizationCriteria itself needs its own line below, or it keeps its default.
  static_cast<CriteriaValues&>(o) = c;  // the shared criteria, as the config states them
  o.filterPreferenceRules = c.preferenceRules();
  // Must follow the copy above. The horizon passed in replaces the config's own, and none clears
  // it even where the config states one that is not usable.
  o.horizon = horizon;
  o.balanceMosaicPanels = c.balanceMosaicPanels.value_or(OptimizationCriteria::BALANCE_MOSAIC_PANELS_DEFAULT);
  o.mosaicPanelHandoffHours = c.mosaicPanelHandoffHours.value_or(OptimizationCriteria::MOSAIC_PANEL_HANDOFF_HOURS_DEFAULT);
  return o;
}

double distanceKm(const SiteNear& point, const LocationConfig& location) {
  const double phi1 = point.latitudeDeg * DEG_TO_RAD;
  const double phi2 = location.latitudeDeg * DEG_TO_RAD;
  const double dPhi = phi2 - phi1;
  // The difference needs no wrapping at the date line, because the squared sine of its half
  // repeats every 360°: 179.9 and -179.9 give -359.8°, which counts the same as 0.2°.
  const double dLambda = (location.longitudeDeg - point.longitudeDeg) * DEG_TO_RAD;
  const double s1 = std::sin(dPhi / 2);
  const double s2 = std::sin(dLambda / 2);
  const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  // Rounding can push the root just above 1 for nearly opposite points, and asin would then return
  // NaN; the cap prevents that. For scale, one degree of latitude comes out at about 111.2 km, so
  // the 10 km limit is about 0.09°.
  return EARTH_DIAMETER_KM * std::asin(std::min(1.0, std::sqrt(h)));
}

// The number of decimals is chosen before rounding: 99.96 is below 100 and reads "100.0 km", while
// 100.4 reads "100 km".
std::string kmText(double km) { return text::formatFixed(km, km < 100.0 ? 1 : 0) + " km"; }

namespace {

// The horizon ladder: the config's usable horizon, else the command line's usable one.
struct Ladder {
  std::optional<HorizonProfile> horizon;
  std::optional<std::string> source;
};

Ladder horizonLadder(const SessionConfig& view, const std::optional<HorizonProfile>& cliHorizon) {
  std::optional<HorizonProfile> configHorizon;
  // A horizon that is present but not usable counts as absent, so the command line's can still
  // take its place.
  if (view.criteria.horizon && view.criteria.horizon->isUsable()) configHorizon = view.criteria.horizon;
  if (configHorizon) {
    if (cliHorizon && !(*cliHorizon == *configHorizon)) {
      loaderInfo("Both the config and --horizon supplied a horizon; using the config's (" +
                          std::to_string(configHorizon->points().size()) + " points, " +
                          text::formatFixed(configHorizon->lowestAltitudeDeg(), 1) + "-" +
                          text::formatFixed(configHorizon->highestAltitudeDeg(), 1) +
                          "°). The config is authoritative so that a replan cannot re-solve a night against a "
                          "different sky than the plan it replaces.");
    }
    return {configHorizon, "config"};
  }
  if (cliHorizon && cliHorizon->isUsable()) return {cliHorizon, "cli"};
  return {};
}

Location locationOf(const LocationConfig& l) {
  return Location{l.latitudeDeg, l.longitudeDeg, l.elevationMeters, l.timezoneId};
}

ResolvedSite resolved(SessionConfig view, std::optional<std::string> siteId, std::string source,
                      const std::vector<std::string>& mirrorNotes, const std::optional<HorizonProfile>& cliHorizon,
                      const std::function<std::string(const Ladder&)>& planningNote) {
  // The order matters: the note may ask whether a horizon was found, so the ladder is settled
  // before the note is made and its members are moved out only after that. Likewise the location
  // is read from the view before the view is moved into the result.
  Ladder ladder = horizonLadder(view, cliHorizon);
  ResolvedSite site;
  site.notes = mirrorNotes;
  const std::string note = planningNote ? planningNote(ladder) : std::string();
  if (!note.empty()) site.notes.push_back(note);
  site.location = locationOf(view.location);
  site.config = std::move(view);
  site.siteId = std::move(siteId);
  site.source = std::move(source);
  site.horizon = std::move(ladder.horizon);
  site.horizonSource = std::move(ladder.source);
  return site;
}

}  // namespace

ResolvedSite resolveSite(const SessionConfig& config, const std::optional<SiteNear>& siteNear,
                         const std::optional<HorizonProfile>& cliHorizon, const std::string& systemZone) {
  const std::vector<SiteEntryConfig> noSites;
  // Bound by reference, not copied, because the nearest entry is later compared with the home
  // entry by address.
  const std::vector<SiteEntryConfig>& sites = config.sites ? *config.sites : noSites;
  const SiteEntryConfig* home = SiteMirror::homeOf(config.sites, config.homeSiteId);
  const std::vector<std::string> mirrorNotes = SiteMirror::conflicts(config);
  // What the later branches start from: the config seen from its home site, or the config
  // unchanged when no site is home.
  const SessionConfig base = home ? SiteMirror::atSite(config, *home) : config;

  // With one site or none there is nothing to choose, so a distant point adds a note but does not
  // move the plan.
  if (sites.size() < 2) {
    const std::optional<std::string> siteId = home ? home->id : std::nullopt;
    std::string note;
    if (siteNear) {
      const double d = distanceKm(*siteNear, base.location);
      if (d > NEAR_SITE_KM) {
        note = "--site-near (" + siteNear->text() + ") is " + kmText(d) +
               " from this config's only site: a one-site config plans at its site.";
      }
    }
    // The note is captured by reference, here and below; that holds because resolved calls the
    // function before it returns.
    return resolved(base, siteId, "config", mirrorNotes, cliHorizon, [&](const Ladder&) { return note; });
  }
  if (!siteNear) {
    if (home) {
      const std::string note = "Planning at home site " + SiteMirror::labelOf(*home) + ": no --site-near was given.";
      return resolved(base, home->id, "config", mirrorNotes, cliHorizon, [&](const Ladder&) { return note; });
    }
    return resolved(config, std::nullopt, "config", mirrorNotes, cliHorizon, [](const Ladder&) {
      return std::string("Planning at the top-level site: no site is home, and no --site-near was given.");
    });
  }
  const SiteEntryConfig* nearest = nullptr;
  double nearestKm = 0.0;
  for (const SiteEntryConfig& e : sites) {
    // An entry without a location cannot be measured and is passed over. If none has one, nearest
    // stays null and the night is planned at the point.
    if (!e.location) continue;
    const double d = distanceKm(*siteNear, *e.location);
    // The strict comparison keeps the entry listed first when two are equally far.
    if (!nearest || d < nearestKm) {
      nearest = &e;
      nearestKm = d;
    }
  }
  if (nearest && nearestKm <= NEAR_SITE_KM) {
    const std::string note = std::string("Planning at ") + (nearest == home ? "home site " : "site ") +
                             SiteMirror::labelOf(*nearest) + ", " + kmText(nearestKm) + " from NINA's profile location.";
    return resolved(SiteMirror::atSite(base, *nearest), nearest->id, "config", mirrorNotes, cliHorizon,
                    [&](const Ladder&) { return note; });
  }
  // The point is given the form of a site entry so that SiteMirror::atSite can apply it like a
  // listed one. It takes over the minimum altitude of the base view, meaning the home site's when
  // there is one, and an elevation of 0 m when the value gave none.
  const double minAltitude = base.criteria.minAltitudeDeg;
  SiteEntryConfig point;
  point.minAltitudeDeg = minAltitude;
  LocationConfig at;
  at.latitudeDeg = siteNear->latitudeDeg;
  at.longitudeDeg = siteNear->longitudeDeg;
  at.elevationMeters = siteNear->elevationMeters.value_or(0.0);
  at.timezoneId = systemZone;
  at.siteName = "";
  point.location = at;
  const std::string nearestPart =
      nearest ? "; the nearest, " + SiteMirror::labelOf(*nearest) + ", is " + kmText(nearestKm) + " away" : "";
  const std::string minAltitudePart = "the Min Altitude of " +
                                      (home ? "home site " + SiteMirror::labelOf(*home) : std::string("the top level")) +
                                      " (" + text::formatFixed(minAltitude, 1) + "°)";
  const std::string head = "No site in this config is within 10 km of NINA's profile location (" + siteNear->text() +
                           nearestPart + "): planning there, in the rig computer's time zone (" + systemZone +
                           "), against ";
  // No site id is passed, since the point is not an entry of the config, and "cli" records that
  // the command line supplied the place. The ending of the note waits for the ladder, whose
  // horizon may come from the config or the command line.
  return resolved(SiteMirror::atSite(base, point), std::nullopt, "cli", mirrorNotes, cliHorizon,
                  [&](const Ladder& ladder) {
                    return head + (ladder.horizon ? std::string("NINA's profile horizon.")
                                                  : minAltitudePart + ": NINA's profile gives no horizon.");
                  });
}

}  // namespace vesperline::loader

std::size_t std::hash<vesperline::loader::SiteNear>::operator()(const vesperline::loader::SiteNear& s) const noexcept {
  // Covers the same three fields as operator==. A field added to one must be added to the other,
  // or equal points could hash differently.
  std::size_t h = vesperline::hashDouble(s.latitudeDeg);
  h = vesperline::hashCombine(h, vesperline::hashDouble(s.longitudeDeg));
  return vesperline::hashCombine(h, vesperline::hashOptional(s.elevationMeters));
}
