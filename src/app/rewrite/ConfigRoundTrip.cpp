/*
 * Produces the JSON in which a session config is stored, carrying over keys of the original
 * document that the config types do not describe. encode puts the config into its stored form,
 * where SiteMirror copies the home site's values to the top level, then merges the tree from
 * parseOriginal into the fresh JSON. merge, mergeElement and mergeList recurse along the type
 * description and pair list entries by identity, not position. SiteMirror::conflicts has to see
 * the config before normalized does, because normalizing overwrites the top-level values whose
 * differences it reports.
 */
#include "app/rewrite/ConfigRoundTrip.h"

#include <ostream>
#include <set>
#include <unordered_map>

#include "app/config/ConfigJson.h"
#include "app/config/PreferenceRuleStorage.h"
#include "app/config/SchemaFeatures.h"
#include "support/text/UnicodeText.h"
#include "support/text/NumberText.h"

namespace vesperline::rewrite {

using codec::TypeDescription;

// ---- SiteMirror -----------------------------------------------------------------------
namespace {

// Completes the difference notes built in conflicts, which stop at "and "; the final full stop is
// part of it.
const std::string COMMON_ENDING = "saving writes the home site's back over it.";

bool present(const std::optional<std::string>& s) { return s && !text::isBlank(*s); }

}  // namespace

// A single entry is home whatever homeSiteId says; with two or more, the id must match exactly one
// entry. The result points into the caller's vector, so it lasts only as long as that vector stays
// unchanged, and nullptr means that no site is home.
const SiteEntryConfig* SiteMirror::homeOf(const std::optional<std::vector<SiteEntryConfig>>& sites,
                                          const std::optional<std::string>& homeSiteId) {
  if (!sites || sites->empty()) return nullptr;
  if (sites->size() == 1) return &sites->front();
  if (!homeSiteId) return nullptr;
  const SiteEntryConfig* found = nullptr;
  for (const SiteEntryConfig& e : *sites) {
    if (e.id && *e.id == *homeSiteId) {
      // A second match makes the id ambiguous, so neither entry is taken as home.
      if (found) return nullptr;
      found = &e;
    }
  }
  return found;
}

// Falls through from the entry's own name to its location's site name, then its id; blank names
// are passed over, so a note does not show empty quotes for them.
std::string SiteMirror::labelOf(const SiteEntryConfig& entry) {
  if (present(entry.name)) return "'" + *entry.name + "'";
  if (entry.location && !text::isBlank(entry.location->siteName)) return "'" + entry.location->siteName + "'";
  if (entry.id) return "'" + *entry.id + "'";
  return "'unnamed'";
}

// Builds the config as seen from one site by writing the entry's values to the top level.
// Location, minimum altitude and forecast provider fall back to the existing top-level value when
// the entry has none. The site list and homeSiteId are left as they are; normalized decides
// whether they stay.
SessionConfig SiteMirror::atSite(const SessionConfig& config, const SiteEntryConfig& entry) {
  const LocationConfig location = entry.location ? *entry.location : config.location;
  const double minAltitude = entry.minAltitudeDeg ? *entry.minAltitudeDeg : config.criteria.minAltitudeDeg;
  CriteriaConfig criteria = config.criteria;
  criteria.minAltitudeDeg = minAltitude;
  // Horizon and link have no fallback: an entry without a custom horizon or link also clears the
  // top-level one, so one left from another site does not survive.
  criteria.horizon = entry.horizon;
  const std::string linkName = entry.linkedSiteName ? *entry.linkedSiteName : std::string();
  const std::optional<std::string> forecast = entry.forecastProviderId ? entry.forecastProviderId
                                                                        : config.forecastProviderId;
  SessionConfig out = config;
  out.location = location;
  out.criteria = std::move(criteria);
  out.linkedSiteId = entry.linkedSiteId;
  out.linkedSiteName = linkName;
  out.forecastProviderId = forecast;
  return out;
}

// With two or more sites the list stays and the home site is mirrored to the top level, or nothing
// changes when no site is home. A single site is folded into the top level and the list dropped,
// since it would only repeat those values. An empty list or a homeSiteId without a list is removed
// as well.
SessionConfig SiteMirror::normalized(const SessionConfig& config) {
  const std::size_t count = config.sites ? config.sites->size() : 0;
  if (count >= 2) {
    const SiteEntryConfig* home = homeOf(config.sites, config.homeSiteId);
    return home ? atSite(config, *home) : config;
  }
  if (!config.sites && !config.homeSiteId) return config;
  SessionConfig out = count == 1 ? atSite(config, config.sites->front()) : config;
  out.sites.reset();
  out.homeSiteId.reset();
  return out;
}

std::string SiteMirror::coordinates(const LocationConfig& l) {
  return text::formatFixed(l.latitudeDeg, 4) + ", " + text::formatFixed(l.longitudeDeg, 4);
}

std::string SiteMirror::degrees(double angle) { return text::formatFixed(angle, 1) + "°"; }

// Prefers the name for display, but the id alone decides whether there is a link: without one the
// answer is "none" even if a name is given.
std::string SiteMirror::linkOf(const std::optional<std::string>& id, const std::optional<std::string>& name) {
  if (!id) return "none";
  return "'" + (name && !text::isBlank(*name) ? *name : *id) + "'";
}

// Joins the differing parts with "; ", for example "elevation; time zone", and answers nullopt
// when all five comparisons agree. Only coordinates are shown with their values.
std::optional<std::string> SiteMirror::locationDifferences(const LocationConfig& top, const LocationConfig& home) {
  std::vector<std::string> items;
  if (!sameDouble(top.latitudeDeg, home.latitudeDeg) || !sameDouble(top.longitudeDeg, home.longitudeDeg)) {
    items.push_back("coordinates " + coordinates(top) + ", home " + coordinates(home));
  }
  if (!sameDouble(top.elevationMeters, home.elevationMeters)) items.emplace_back("elevation");
  if (top.timezoneId != home.timezoneId) items.emplace_back("time zone");
  if (top.siteName != home.siteName) items.emplace_back("name");
  if (!(top.climateProfile == home.climateProfile)) items.emplace_back("climate");
  if (items.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "; " : "") + items[i];
  return out;
}

// Expects that homeOf found nothing, which takes at least two sites. The id then matches either no
// entry or several, so a count printed here is 2 or more.
std::string SiteMirror::noHomeNote(const std::vector<SiteEntryConfig>& sites,
                                   const std::optional<std::string>& homeSiteId) {
  std::string reason;
  if (!homeSiteId) {
    reason = "names no home site";
  } else {
    std::size_t matches = 0;
    for (const SiteEntryConfig& e : sites) matches += (e.id && *e.id == *homeSiteId) ? 1 : 0;
    reason = matches == 0 ? "its homeSiteId names none of them"
                          : "its homeSiteId names " + std::to_string(matches) + " of them";
  }
  return "This config lists " + std::to_string(sites.size()) + " sites but " + reason +
         ": no site is home, and saving mirrors none to the top level.";
}

// Lists where the top level disagrees with the home site, judged by what atSite would overwrite. A
// config without sites has nothing to compare and gives no notes; one without a home site gives
// just the note saying so.
std::vector<std::string> SiteMirror::conflicts(const SessionConfig& config) {
  std::vector<std::string> notes;
  if (!config.sites || config.sites->empty()) return notes;
  const SiteEntryConfig* home = homeOf(config.sites, config.homeSiteId);
  if (!home) {
    notes.push_back(noHomeNote(*config.sites, config.homeSiteId));
    return notes;
  }
  const std::string label = labelOf(*home);
  // A different link id is reported as a move of the site. Location and link name are then not
  // compared, since they would be expected to differ too and would only repeat the same change.
  if (home->linkedSiteId != config.linkedSiteId) {
    notes.push_back("The top-level Sites Library link (" +
                    linkOf(config.linkedSiteId, config.linkedSiteName) + ") differs from home site " + label +
                    "'s (" + linkOf(home->linkedSiteId, home->linkedSiteName.value_or("")) +
                    "): that reads as a move of the home site made outside Vesperline, and " + COMMON_ENDING);
  } else {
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
  // An entry without its own forecast provider takes the top-level one in atSite, so nothing is
  // overwritten and there is nothing to report. The minimum altitude below follows the same rule.
  if (home->forecastProviderId && home->forecastProviderId != config.forecastProviderId) {
    notes.push_back("The top-level forecast source (" + config.forecastProviderId.value_or("Default") +
                    ") differs from home site " + label + "'s (" + *home->forecastProviderId +
                    "): it was edited outside Vesperline, and " + COMMON_ENDING);
  }
  // Compared even when the home site has no horizon, because atSite copies that absence to the top
  // level too.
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

// ---- ConfigRoundTrip ---------------------------------------------------------------------

namespace {

// Both parts are required, so an entry lacking either has no identity and is not paired. Type "Ha"
// with exposureSeconds 300 gives "Ha 300".
std::optional<std::string> pairKey(const json::Value& entry, std::string_view first, std::string_view second) {
  auto a = ConfigRoundTrip::text(entry, first);
  auto b = ConfigRoundTrip::text(entry, second);
  if (!a || !b) return std::nullopt;
  return *a + " " + *b;
}

std::optional<std::string> byTargetId(const json::Value& e) { return ConfigRoundTrip::text(e, "targetId"); }
std::optional<std::string> byFilterAndExposure(const json::Value& e) { return pairKey(e, "type", "exposureSeconds"); }
std::optional<std::string> byName(const json::Value& e) { return ConfigRoundTrip::text(e, "name"); }
std::optional<std::string> byId(const json::Value& e) { return ConfigRoundTrip::text(e, "id"); }
std::optional<std::string> byDesignation(const json::Value& e) { return ConfigRoundTrip::text(e, "designation"); }
std::optional<std::string> byVisitFilterAndExposure(const json::Value& e) {
  return pairKey(e, "filter", "exposureSeconds");
}
std::optional<std::string> byRuleId(const json::Value& e) { return ConfigRoundTrip::text(e, "ruleId"); }
std::optional<std::string> bySiteKey(const json::Value& e) { return ConfigRoundTrip::text(e, "siteKey"); }

// Function-local statics are initialised once, and concurrent first users wait for it.
const std::unordered_map<std::string, ConfigRoundTrip::KeyFunction>& identities() {
  // Looked up by TypeDescription::name, so the spelling must match the described type. Lists of a
  // record type that is not in this table are written fresh, without unknown keys from the old
  // entries.
  static const std::unordered_map<std::string, ConfigRoundTrip::KeyFunction> table{
      {"TargetConfig", &byTargetId},
      {"FilterConfig", &byFilterAndExposure},
      {"TemplateFilterConfig", &byFilterAndExposure},
      {"VariantFilterConfig", &byFilterAndExposure},
      {"MoonProfileConfig", &byName},
      {"ExposureTemplateConfig", &byName},
      {"ExposureVariantConfig", &byName},
      {"FilterDefinitionConfig", &byName},
      {"ReservationConfig", &byId},
      {"ComparisonStarConfig", &byDesignation},
      {"VisitExposureConfig", &byVisitFilterAndExposure},
      {"DispatchRuleWeight", &byRuleId},
      {"SiteEntryConfig", &byId},
      {"MoonTableConfig", &bySiteKey},
  };
  return table;
}

// The record types that stand for their default value when absent, with the JSON object
// of that default (every key written).
const std::unordered_map<std::string, json::Value>& nullMeansDefault() {
  static const std::unordered_map<std::string, json::Value> table{
      {"OpticsConfig", json::parse(config::writeJson(OpticsConfig{}))},
      {"DispatchScoringConfig", json::parse(config::writeJson(DispatchScoringConfig{}))},
  };
  return table;
}

// The static TypeRef keeps the description alive, so the reference returned here and the element
// pointers taken from it stay valid between calls.
const TypeDescription& sessionConfigType() {
  static const codec::TypeRef type = SessionConfig::codec().describe();
  return *type;
}

// nullptr means the record type does not describe the key, which is how merge recognises a key to
// carry over.
const TypeDescription* elementOf(const TypeDescription& record, const std::string& key) {
  for (const auto& [k, t] : record.fields) {
    if (k == key) return t.get();
  }
  return nullptr;
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

// Adds the prefix and the closing full stop, so messages are passed without one.
void ConfigRoundTrip::warn(std::ostream& out, const std::string& message) {
  out << "Vesperline: warning: " << message << ".\n";
  out.clear();  // a failure to print is ignored
}

// Gives scalars as text so that they can serve in identity keys. A missing key, null, an array, an
// object, or a value that is not an object at all gives nullopt.
std::optional<std::string> ConfigRoundTrip::text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.isObject() ? object.find(key) : nullptr;
  if (v == nullptr) return std::nullopt;
  switch (v->type()) {
    case json::Type::STRING:
    case json::Type::NUMBER: return v->text();
    case json::Type::BOOL: return std::string(v->boolValue() ? "true" : "false");
    default: return std::nullopt;
  }
}

ConfigRoundTrip::KeyFunction ConfigRoundTrip::identityFor(const TypeDescription& type) {
  const auto& table = identities();
  auto it = table.find(type.name);
  return it == table.end() ? nullptr : it->second;
}

// Keeps only entries whose key occurs once. Keys A, B, A, A leave just B: the second A removes the
// first, and the repeated set stops the third from coming back. The pointers refer into the given
// array, which must outlive the map.
std::map<std::string, const json::Value*> ConfigRoundTrip::uniqueByIdentity(const json::Value& array, KeyFunction key) {
  std::map<std::string, const json::Value*> unique;
  std::set<std::string> repeated;
  for (const json::Value& entry : array.items()) {
    if (!entry.isObject()) continue;
    auto k = key(entry);
    if (!k || repeated.count(*k)) continue;
    if (!unique.emplace(*k, &entry).second) {
      unique.erase(*k);
      repeated.insert(*k);
    }
  }
  return unique;
}

// Handles a record that the fresh JSON writes as null while the old document holds an object for
// it. The unknown keys need an object to live in, so they are merged into the written-out default.
// If there are none to carry, nullopt lets the null stand.
std::optional<json::Value> ConfigRoundTrip::defaultCarrying(const json::Value& old, const TypeDescription& type) {
  const auto& table = nullMeansDefault();
  auto it = table.find(type.name);
  if (it == table.end()) return std::nullopt;
  json::Value merged = it->second;
  if (!merge(merged, old, type)) return std::nullopt;
  return merged;
}

// Adds to fresh what only old has, and answers whether anything was added. Both values must be
// objects. Described keys keep their fresh value, and old is consulted for them only to find
// unknown keys deeper down.
bool ConfigRoundTrip::merge(json::Value& fresh, const json::Value& old, const TypeDescription& type) {
  bool carried = false;
  const std::size_t freshCount = fresh.members().size();
  for (std::size_t i = 0; i < freshCount; ++i) {
    auto& [key, value] = fresh.members()[i];
    const TypeDescription* element = elementOf(type, key);
    const json::Value* previous = element ? old.find(key) : nullptr;
    if (previous == nullptr) continue;
    if (value.isNull() && previous->isObject()) {
      if (auto d = defaultCarrying(*previous, *element)) {
        value = std::move(*d);
        carried = true;
      }
    } else {
      // The call stands before the || so that it still runs once something has been carried; the
      // other way round, later members would be skipped.
      carried = mergeElement(value, *previous, *element) || carried;
    }
  }
  for (const auto& [key, value] : old.members()) {
    // A described key that is missing from fresh was left out by the writer, so restoring it from
    // old would bring back a value the config no longer has.
    if (elementOf(type, key) != nullptr || fresh.find(key) != nullptr) continue;
    fresh.members().emplace_back(key, value);
    carried = true;
  }
  return carried;
}

// Descends only where the description and both values agree on record or list. If a value changed
// its shape, the fresh one stands unaltered.
bool ConfigRoundTrip::mergeElement(json::Value& fresh, const json::Value& old, const TypeDescription& type) {
  if (type.kind == TypeDescription::Kind::RECORD && fresh.isObject() && old.isObject()) {
    return merge(fresh, old, type);
  }
  if (type.kind == TypeDescription::Kind::LIST && fresh.isArray() && old.isArray() && type.element) {
    return mergeList(fresh, old, *type.element);
  }
  return false;
}

// Merges old entries into the fresh entries of the same identity. Order and number of entries stay
// those of fresh, so an entry removed from the config does not return, and its unknown keys go
// with it.
bool ConfigRoundTrip::mergeList(json::Value& fresh, const json::Value& old, const TypeDescription& entryType) {
  KeyFunction key = identityFor(entryType);
  if (key == nullptr) return false;
  const auto unique = uniqueByIdentity(old, key);
  if (unique.empty()) return false;
  std::map<std::string, int> counts;
  std::vector<std::optional<std::string>> keys;
  keys.reserve(fresh.items().size());
  for (const json::Value& entry : fresh.items()) {
    keys.push_back(entry.isObject() ? key(entry) : std::nullopt);
    if (keys.back()) ++counts[*keys.back()];
  }
  bool carried = false;
  for (std::size_t i = 0; i < fresh.items().size(); ++i) {
    // The identity must be unique on the fresh side as well as in old. Otherwise unknown keys of
    // one entry could land on another that merely shares its key.
    if (!keys[i] || counts[*keys[i]] != 1) continue;
    const auto partner = unique.find(*keys[i]);
    if (partner == unique.end()) continue;
    carried = merge(fresh.items()[i], *partner->second, entryType) || carried;
  }
  return carried;
}

// A document that does not parse or is not an object yields a warning and nullopt instead of an
// error; encode then writes the config without carried keys.
std::optional<json::Value> ConfigRoundTrip::parseOriginal(std::string_view text, std::ostream& warnings) {
  json::Value tree;
  try {
    tree = config::readTree(text);
  } catch (const json::ParseError& e) {
    warn(warnings, "the config could not be parsed as JSON (" + firstLine(e.what()) +
                       "), so no key this version does not know can be kept from it");
    return std::nullopt;
  }
  if (!tree.isObject()) {
    warn(warnings, "the config is not a JSON object, so no key this version does not know can be kept from it");
    return std::nullopt;
  }
  return tree;
}

// PreferenceRuleStorage runs first, then the site mirroring.
SessionConfig ConfigRoundTrip::storedForm(const SessionConfig& config) {
  // Stamping comes last, so that it sees the site list as normalised.
  return SchemaFeatures::stamped(SiteMirror::normalized(PreferenceRuleStorage::normalized(config)));
}

std::string ConfigRoundTrip::encode(const SessionConfig& config, const std::optional<json::Value>& original) {
  const std::string fresh = config::writeJson(storedForm(config));
  if (!original) return fresh;
  json::Value merged = json::parse(fresh);
  // With nothing carried, the first text is returned as written, not the parsed and rewritten
  // tree.
  if (!merge(merged, *original, sessionConfigType())) return fresh;
  return config::writeJson(merged);
}

}  // namespace vesperline::rewrite
