/*
 * Reconciles the site stated at the top level of a config with the home entry of its `sites` list.
 * `homeOf` picks that entry both for `normalized`, which copies its values up through `atSite`,
 * and for `conflicts`, which only reports where the two differ. Normalizing overwrites the
 * differing values, so `conflicts` has to see the config before that. What `atSite` keeps when an
 * entry states nothing and what `conflicts` skips must stay matched, or notes would announce
 * changes that saving does not make.
 */
#include "app/config/SiteMirror.h"

#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline {

namespace {

// Completes a sentence: the notes put ", and " before it.
const std::string COMMON_ENDING = "saving writes the home site's back over it.";

bool present(const std::optional<std::string>& s) { return s && !text::isBlank(*s); }

}  // namespace

const SiteEntryConfig* SiteMirror::homeOf(const std::optional<std::vector<SiteEntryConfig>>& sites,
                                          const std::optional<std::string>& homeSiteId) {
  if (!sites || sites->empty()) return nullptr;
  // Decided before any id is looked at, so a sole entry without an id is home too. `normalized`
  // folds that same entry into the top level.
  if (sites->size() == 1) return &sites->front();
  if (!homeSiteId) return nullptr;
  const SiteEntryConfig* found = nullptr;
  for (const SiteEntryConfig& e : *sites) {
    if (e.id && *e.id == *homeSiteId) {
      // A second match makes the choice ambiguous, so no entry wins. With ids a, b, b and
      // homeSiteId b, the second entry is found, the third ends the search with none, and
      // `noHomeNote` says that b names 2 of them.
      if (found) return nullptr;
      found = &e;
    }
  }
  return found;
}

std::string SiteMirror::labelOf(const SiteEntryConfig& entry) {
  if (present(entry.name)) return "'" + *entry.name + "'";
  if (entry.location && !text::isBlank(entry.location->siteName)) return "'" + entry.location->siteName + "'";
  if (entry.id) return "'" + *entry.id + "'";
  return "'unnamed'";
}

SessionConfig SiteMirror::atSite(const SessionConfig& config, const SiteEntryConfig& entry) {
  const LocationConfig location = entry.location ? *entry.location : config.location;
  // An entry without its own minimum keeps the top-level one: with 30 at the top level, an entry
  // stating 25 gives 25 and an entry stating none gives 30.
  const double minAltitude = entry.minAltitudeDeg ? *entry.minAltitudeDeg : config.criteria.minAltitudeDeg;
  CriteriaConfig criteria = config.criteria;
  criteria.minAltitudeDeg = minAltitude;
  // No fallback here, unlike the minimum altitude: an entry without a horizon clears the top-level
  // one.
  criteria.horizon = entry.horizon;
  // The top-level link name is a plain string, so a missing name becomes an empty one.
  const std::string linkName = entry.linkedSiteName ? *entry.linkedSiteName : std::string();
  const std::optional<std::string> forecast = entry.forecastProviderId ? entry.forecastProviderId
                                                                        : config.forecastProviderId;
  // Starting from a full copy carries every other key through, `sites` and `homeSiteId` included;
  // `normalized` removes those two itself where needed.
  SessionConfig out = config;
  out.location = location;
  out.criteria = std::move(criteria);
  out.linkedSiteId = entry.linkedSiteId;
  out.linkedSiteName = linkName;
  out.forecastProviderId = forecast;
  return out;
}

SessionConfig SiteMirror::normalized(const SessionConfig& config) {
  const std::size_t count = config.sites ? config.sites->size() : 0;
  if (count >= 2) {
    const SiteEntryConfig* home = homeOf(config.sites, config.homeSiteId);
    // Without a clear home the config is returned unchanged, since picking an entry would
    // overwrite the top level with a site nobody named.
    return home ? atSite(config, *home) : config;
  }
  if (!config.sites && !config.homeSiteId) return config;
  // At most one entry is left here. An empty list, or a `homeSiteId` without a list, leaves the
  // top-level values alone and only loses the two keys.
  SessionConfig out = count == 1 ? atSite(config, config.sites->front()) : config;
  out.sites.reset();
  out.homeSiteId.reset();
  return out;
}

// Four decimals are for display only; `locationDifferences` compares the unrounded values.
std::string SiteMirror::coordinates(const LocationConfig& l) {
  return text::formatFixed(l.latitudeDeg, 4) + ", " + text::formatFixed(l.longitudeDeg, 4);
}

std::string SiteMirror::degrees(double angle) { return text::formatFixed(angle, 1) + "°"; }

// The id decides whether there is a link: a name without an id still reads as none, and a blank
// name falls back to the id.
std::string SiteMirror::linkOf(const std::optional<std::string>& id, const std::optional<std::string>& name) {
  if (!id) return "none";
  return "'" + (name && !text::isBlank(*name) ? *name : *id) + "'";
}

std::optional<std::string> SiteMirror::locationDifferences(const LocationConfig& top, const LocationConfig& home) {
  std::vector<std::string> items;
  // Latitude and longitude share one item because the text prints them as a pair.
  if (!sameDouble(top.latitudeDeg, home.latitudeDeg) || !sameDouble(top.longitudeDeg, home.longitudeDeg)) {
    items.push_back("coordinates " + coordinates(top) + ", home " + coordinates(home));
  }
  if (!sameDouble(top.elevationMeters, home.elevationMeters)) items.emplace_back("elevation");
  if (top.timezoneId != home.timezoneId) items.emplace_back("time zone");
  if (top.siteName != home.siteName) items.emplace_back("name");
  if (!(top.climateProfile == home.climateProfile)) items.emplace_back("climate");
  // None, not an empty text, means equal, so `conflicts` can test the result directly.
  if (items.empty()) return std::nullopt;
  std::string out;
  // The separator goes before each item but the first, as in "elevation; name".
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "; " : "") + items[i];
  return out;
}

std::string SiteMirror::noHomeNote(const std::vector<SiteEntryConfig>& sites,
                                   const std::optional<std::string>& homeSiteId) {
  std::string reason;
  if (!homeSiteId) {
    reason = "names no home site";
  } else {
    // `conflicts` calls this only after `homeOf` found no home, so the count is then 0 or at least
    // 2; a single match would have been home.
    std::size_t matches = 0;
    for (const SiteEntryConfig& e : sites) matches += (e.id && *e.id == *homeSiteId) ? 1 : 0;
    reason = matches == 0 ? "its homeSiteId names none of them"
                          : "its homeSiteId names " + std::to_string(matches) + " of them";
  }
  return "This config lists " + std::to_string(sites.size()) + " sites but " + reason +
         ": no site is home, and saving mirrors none to the top level.";
}

std::vector<std::string> SiteMirror::conflicts(const SessionConfig& config) {
  std::vector<std::string> notes;
  if (!config.sites || config.sites->empty()) return notes;
  const SiteEntryConfig* home = homeOf(config.sites, config.homeSiteId);
  if (!home) {
    notes.push_back(noHomeNote(*config.sites, config.homeSiteId));
    return notes;
  }
  const std::string label = labelOf(*home);
  // A different link id is read as a move to another site, so this one note stands in for the
  // location and link name checks, which run only when the ids agree. The checks after this branch
  // run either way.
  if (home->linkedSiteId != config.linkedSiteId) {
    notes.push_back("The top-level Sites Library link (" +
                    linkOf(config.linkedSiteId, config.linkedSiteName) + ") differs from home site " + label +
                    "'s (" + linkOf(home->linkedSiteId, home->linkedSiteName.value_or("")) +
                    "): that reads as a move of the home site made outside Vesperline, and " + COMMON_ENDING);
  } else {
    // An entry without a location has nothing to mirror, as `atSite` then keeps the top-level one.
    if (home->location) {
      if (const auto d = locationDifferences(config.location, *home->location)) {
        notes.push_back("The top-level location differs from home site " + label + " (" + *d +
                        "): it was edited outside Vesperline, and " + COMMON_ENDING);
      }
    }
    const std::string homeName = home->linkedSiteName.value_or("");
    if (homeName != config.linkedSiteName) {
      notes.push_back("The top-level Sites Library link name '" + config.linkedSiteName +
                      "' differs from home site " + label + "'s '" + homeName +
                      "': it was edited outside Vesperline, and " + COMMON_ENDING);
    }
  }
  // Only a forecast source the entry states can conflict. An unset top-level source is shown as
  // Default.
  if (home->forecastProviderId && home->forecastProviderId != config.forecastProviderId) {
    notes.push_back("The top-level forecast source (" + config.forecastProviderId.value_or("Default") +
                    ") differs from home site " + label + "'s (" + *home->forecastProviderId +
                    "): it was edited outside Vesperline, and " + COMMON_ENDING);
  }
  // Compared even when the entry has no horizon, because saving then clears the top-level one.
  if (!(home->horizon == config.criteria.horizon)) {
    notes.push_back("The top-level custom horizon differs from home site " + label +
                    "'s: it was edited outside Vesperline, and " + COMMON_ENDING);
  }
  if (home->minAltitudeDeg && !sameDouble(*home->minAltitudeDeg, config.criteria.minAltitudeDeg)) {
    notes.push_back("The top-level Min Altitude (" + degrees(config.criteria.minAltitudeDeg) +
                    ") differs from home site " + label + "'s (" + degrees(*home->minAltitudeDeg) +
                    "): it was edited outside Vesperline, and " + COMMON_ENDING);
  }
  return notes;
}

}  // namespace vesperline
