/*
 * Keeps a config's list of schema features in step with what the config really uses, and finds
 * listed names outside a given known set. stamped() asks uses() about each name in known() and
 * edits the list to match; unknownIn() works on the listed names alone, and the message functions
 * turn such names into text.
 */
#include "app/config/SchemaFeatures.h"

#include <algorithm>

namespace vesperline {

const std::vector<std::string>& SchemaFeatures::known() {
  // stamped() appends missing names in this order. A name added here also needs a branch in
  // uses(), which otherwise answers false and makes stamped() strip it.
  static const std::vector<std::string> names{"reservations", "motion", "sites", "transit-binning"};
  return names;
}

const std::set<std::string>& SchemaFeatures::knownSet() {
  static const std::set<std::string> names(known().begin(), known().end());
  return names;
}

namespace {

// An absent binning and a binning of 1 count alike; the feature starts at 2.
bool atLeastTwo(const std::optional<std::int32_t>& binning) { return binning && *binning >= 2; }

}  // namespace

bool SchemaFeatures::statesBinning(const SessionConfig& config) {
  if (atLeastTwo(config.transitBinning)) return true;
  if (config.transitDarkSet && atLeastTwo(config.transitDarkSet->binning)) return true;
  if (!config.reservations) return false;
  return std::any_of(config.reservations->begin(), config.reservations->end(), [](const ReservationConfig& r) {
    return atLeastTwo(r.binning) || (r.darkSet && atLeastTwo(r.darkSet->binning));
  });
}

bool SchemaFeatures::uses(const SessionConfig& config, const std::string& name) {
  if (name == "reservations") return config.reservations && !config.reservations->empty();
  if (name == "motion") {
    return std::any_of(config.targets.begin(), config.targets.end(),
                       [](const TargetConfig& t) { return t.motion.has_value(); });
  }
  // One site entry does not count, matching siteKeyOf, which also treats fewer than two as a
  // single home site.
  if (name == "sites") return config.sites && config.sites->size() >= 2;
  if (name == "transit-binning") return statesBinning(config);
  return false;
}

SessionConfig SchemaFeatures::stamped(const SessionConfig& config) {
  const std::vector<std::string> start = config.schemaFeatures.value_or(std::vector<std::string>{});
  std::vector<std::string> list = start;
  // Names outside known() are left in place. With one site and a moving target, ["x", "sites"]
  // first gains "motion", then loses "sites", ending as ["x", "motion"]. The erase removes
  // repeated entries too.
  for (const std::string& feature : known()) {
    const bool used = uses(config, feature);
    const bool listed = std::find(list.begin(), list.end(), feature) != list.end();
    if (used && !listed) list.push_back(feature);
    if (!used && listed) list.erase(std::remove(list.begin(), list.end(), feature), list.end());
  }
  if (list == start) return config;
  SessionConfig out = config;
  // A list that became empty is stored as absent. One that was already empty, with no feature
  // used, has returned above unchanged.
  out.schemaFeatures = list.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(list));
  return out;
}

std::vector<std::string> SchemaFeatures::unknownIn(const std::optional<std::vector<std::string>>& features,
                                                   const std::set<std::string>& knownNames) {
  std::vector<std::string> out;
  if (!features) return out;
  for (const std::string& f : *features) {
    if (knownNames.contains(f)) continue;
    // Repeats are dropped and first appearance sets the order: x, sites, x, y gives x, y when only
    // "sites" is known.
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

std::string SchemaFeatures::readOnlyMessage(const std::vector<std::string>& features) {
  std::string names;
  for (std::size_t i = 0; i < features.size(); ++i) names += (i ? ", " : "") + features[i];
  return "This config uses features from a newer Vesperline (" + names + ") \u2014 update Vesperline to edit it.";
}

std::string SchemaFeatures::cliRefusal(const std::vector<std::string>& features, const std::string& configPath) {
  return readOnlyMessage(features) + " Nothing was written to " + configPath + ".";
}

}  // namespace vesperline
