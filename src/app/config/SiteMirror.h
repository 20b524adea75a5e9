#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/LocationConfig.h"
#include "app/config/SessionConfig.h"
#include "app/config/SiteEntryConfig.h"

namespace vesperline {

// The home-site mirror rule. A config describes its site twice: at the top level
// (location, Min Altitude and custom horizon inside criteria, Sites Library link,
// forecast source), and in the `sites` list with one entry named home. Saving makes the
// top level an exact mirror of the home entry, so a top level that differs was edited
// elsewhere. Stateless; no operation changes its arguments.
struct SiteMirror {
  // The home entry: the only entry of a one-entry list whatever homeSiteId says; else
  // the single entry whose id equals homeSiteId exactly; none when no entry or several
  // match. Points into `sites`, so callers may compare by identity.
  static const SiteEntryConfig* homeOf(const std::optional<std::vector<SiteEntryConfig>>& sites,
                                       const std::optional<std::string>& homeSiteId);
  // 'name', else 'location's siteName', else 'id', else 'unnamed' (quotes included;
  // blank names are skipped, a blank id is not).
  static std::string labelOf(const SiteEntryConfig& entry);
  // The config as seen from `entry`: location, Min Altitude, horizon, link and forecast
  // source replaced by the entry's (location, Min Altitude and forecast source kept from
  // the config where the entry states none; horizon and link id dropped).
  static SessionConfig atSite(const SessionConfig& config, const SiteEntryConfig& entry);
  // The config as it is saved: with two or more sites, as seen from the home entry (when
  // there is one); with fewer, the single entry folded into the top level and `sites`
  // and `homeSiteId` removed.
  static SessionConfig normalized(const SessionConfig& config);
  // One note per top-level value that differs from the home site's, in a fixed order;
  // a single no-home note when several sites have no home.
  static std::vector<std::string> conflicts(const SessionConfig& config);

  // Text builders of the notes.
  static std::string noHomeNote(const std::vector<SiteEntryConfig>& sites, const std::optional<std::string>& homeSiteId);
  static std::optional<std::string> locationDifferences(const LocationConfig& top, const LocationConfig& home);
  static std::string linkOf(const std::optional<std::string>& id, const std::optional<std::string>& name);
  static std::string coordinates(const LocationConfig& location);
  static std::string degrees(double angle);
};

}  // namespace vesperline
