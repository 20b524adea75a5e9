#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/MoonProfileConfig.h"
#include "app/config/SessionConfig.h"
#include "model/MoonAvoidance.h"

namespace vesperline {

// Turns the config's Moon profiles into the planner's Moon-avoidance profiles for the
// site a night is planned at, each carrying the sound table built for that site when
// there is one. Nothing here fails: a table that cannot be used is reported through the
// warning callback and leaves its profile on the Lorentzian.
namespace MoonAvoidanceTables {

using Warn = std::function<void(const std::string&)>;
// Profile name to profile, in the order of each name's first appearance.
using ProfileMap = std::vector<std::pair<std::string, MoonAvoidanceProfile>>;

// The planning site's table key: "home" when the config lists fewer than two sites;
// otherwise none for a --site-near point that matched no entry (`siteSource` "cli"),
// else the planned entry's id (`siteId`, none at the top-level location).
std::optional<std::string> siteKeyOf(const SessionConfig& config, const std::string& siteSource,
                                            const std::optional<std::string>& siteId);
// One profile per distinct name; a later profile of a name replaces the earlier one
// at the earlier one's place.
ProfileMap profileMapAt(const std::vector<MoonProfileConfig>& profiles,
                               const std::optional<std::string>& siteKey, const Warn& warn);
// The profile with the table for `siteKey` when there is a sound one.
MoonAvoidanceProfile profileAt(const MoonProfileConfig& p, const std::optional<std::string>& siteKey,
                                      const Warn& warn);
// The last table whose `siteKey` equals `siteKey` exactly, or none.
std::optional<MoonTableConfig> tableFor(const std::vector<MoonTableConfig>& tables,
                                               const std::string& siteKey);
// The checked table, or the first problem found.
MoonAvoidanceTable::Built tableOf(const MoonTableConfig& t);
// The profile a filter plan takes: none for an absent or unknown name, else the
// named profile for `filterName` (without its table when the table does not cover
// the filter).
std::optional<MoonAvoidanceProfile> forFilter(const ProfileMap& profileMap,
                                                     const std::optional<std::string>& profileName,
                                                     const std::string& filterName);

}  // namespace MoonAvoidanceTables

}  // namespace vesperline
