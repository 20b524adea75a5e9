/*
 * Produces the JSON text of an edited config while keeping members of the earlier text that the
 * type descriptions do not list. `parseOriginal` turns the earlier text into a tree, and `encode`
 * writes the stored form, parses that text back and lays the earlier tree over it. The walk
 * recurses from `merge` through `mergeElement` and `mergeList` back to `merge`, with the type
 * description stepping down alongside both trees. The booleans passed back up tell `encode`
 * whether the merged tree has to be written at all.
 */
#include "app/configedit/ConfigRoundTrip.h"

#include <ostream>
#include <set>
#include <unordered_map>

#include "app/config/ConfigJson.h"
#include "app/config/PreferenceRuleStorage.h"
#include "app/config/SchemaFeatures.h"
#include "app/config/SiteMirror.h"

namespace vesperline::configedit {

using codec::TypeDescription;

// ---- ConfigRoundTrip ---------------------------------------------------------------------

namespace {

// Joins both member texts with a space, so type "Ha" with exposureSeconds 300 gives "Ha 300". If
// either part is missing there is no key, and the entry takes no part in pairing.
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
  // Rows are looked up by the type description's name. A record type without a row has its lists
  // left as freshly encoded, so unknown members inside its old entries are not carried; a new list
  // entry type needs a row here to keep them.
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
  // Built by encoding a default-constructed record and parsing it back, so the defaults here
  // follow the codec and need no second list. `defaultCarrying` copies an object from this table
  // before merging into it.
  static const std::unordered_map<std::string, json::Value> table{
      {"OpticsConfig", json::parse(config::writeJson(OpticsConfig{}))},
      {"DispatchScoringConfig", json::parse(config::writeJson(DispatchScoringConfig{}))},
  };
  return table;
}

const TypeDescription& sessionConfigType() {
  // The static holds the description for the rest of the program, which keeps the returned
  // reference valid.
  static const codec::TypeRef type = SessionConfig::codec().describe();
  return *type;
}

// Null means the record type does not know the key. `merge` relies on this twice: to skip such
// members while pairing, and to pick the old members it appends.
const TypeDescription* elementOf(const TypeDescription& record, const std::string& key) {
  for (const auto& [k, t] : record.fields) {
    if (k == key) return t.get();
  }
  return nullptr;
}

// Without a newline `find` gives npos, and `substr` then returns the whole string.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

void ConfigRoundTrip::warn(std::ostream& out, const std::string& message) {
  out << "Vesperline: warning: " << message << ".\n";
  out.clear();  // a failure to print is ignored
}

std::optional<std::string> ConfigRoundTrip::text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.isObject() ? object.find(key) : nullptr;
  if (v == nullptr) return std::nullopt;
  // Strings and numbers both come back as plain text, so an id written as 7 and one written as "7"
  // give the same key.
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

std::map<std::string, const json::Value*> ConfigRoundTrip::uniqueByIdentity(const json::Value& array, KeyFunction key) {
  std::map<std::string, const json::Value*> unique;
  std::set<std::string> repeated;
  for (const json::Value& entry : array.items()) {
    if (!entry.isObject()) continue;
    auto k = key(entry);
    if (!k || repeated.count(*k)) continue;
    // The first sight of a key stores its entry; the second erases it and records the key as
    // repeated, so a third cannot enter again. Keys a, b, a, a leave only b. The stored pointers
    // refer into `array`, which must stay alive and unchanged while the map is used.
    if (!unique.emplace(*k, &entry).second) {
      unique.erase(*k);
      repeated.insert(*k);
    }
  }
  return unique;
}

std::optional<json::Value> ConfigRoundTrip::defaultCarrying(const json::Value& old, const TypeDescription& type) {
  const auto& table = nullMeansDefault();
  auto it = table.find(type.name);
  if (it == table.end()) return std::nullopt;
  json::Value merged = it->second;
  // The old object's known plain values do not replace the defaults; only unknown members come
  // across. When there are none, the caller leaves the member null instead of writing out a
  // default object.
  if (!merge(merged, old, type)) return std::nullopt;
  return merged;
}

bool ConfigRoundTrip::merge(json::Value& fresh, const json::Value& old, const TypeDescription& type) {
  bool carried = false;
  const std::size_t freshCount = fresh.members().size();
  for (std::size_t i = 0; i < freshCount; ++i) {
    auto& [key, value] = fresh.members()[i];
    const TypeDescription* element = elementOf(type, key);
    const json::Value* previous = element ? old.find(key) : nullptr;
    if (previous == nullptr) continue;
    // The edited config has no record here although the old text had an object. Writing null would
    // lose that object's unknown members, so types that stand for their default when absent are
    // written out with them.
    if (value.isNull() && previous->isObject()) {
      if (auto d = defaultCarrying(*previous, *element)) {
        value = std::move(*d);
        carried = true;
      }
    } else {
      // The merge call stands before `|| carried` on purpose: the other way round,
      // short-circuiting would skip merging the remaining members once something had been carried.
      carried = mergeElement(value, *previous, *element) || carried;
    }
  }
  for (const auto& [key, value] : old.members()) {
    // A key the type knows but the fresh tree lacks is not brought back, so a value the edit
    // removed stays removed. The second test keeps a key from being added twice.
    if (elementOf(type, key) != nullptr || fresh.find(key) != nullptr) continue;
    fresh.members().emplace_back(key, value);
    carried = true;
  }
  return carried;
}

bool ConfigRoundTrip::mergeElement(json::Value& fresh, const json::Value& old, const TypeDescription& type) {
  if (type.kind == TypeDescription::Kind::RECORD && fresh.isObject() && old.isObject()) {
    return merge(fresh, old, type);
  }
  if (type.kind == TypeDescription::Kind::LIST && fresh.isArray() && old.isArray() && type.element) {
    return mergeList(fresh, old, *type.element);
  }
  return false;
}

bool ConfigRoundTrip::mergeList(json::Value& fresh, const json::Value& old, const TypeDescription& entryType) {
  KeyFunction key = identityFor(entryType);
  if (key == nullptr) return false;
  const auto unique = uniqueByIdentity(old, key);
  // No old entry can be paired without doubt, so the fresh list stands as it is.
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
    // A key that occurs twice in the fresh list is ambiguous: nothing tells which entry should
    // receive the old one's unknown members. With "Ha 300" twice in the new list and once in the
    // old, neither is merged.
    if (!keys[i] || counts[*keys[i]] != 1) continue;
    const auto partner = unique.find(*keys[i]);
    // An entry with a new or changed key has no partner and gets nothing carried. Old entries
    // without a fresh partner are not added back, so a deleted entry stays deleted.
    if (partner == unique.end()) continue;
    carried = merge(fresh.items()[i], *partner->second, entryType) || carried;
  }
  return carried;
}

std::optional<json::Value> ConfigRoundTrip::parseOriginal(std::string_view text, std::ostream& warnings) {
  json::Value tree;
  // Both failure paths return none after the warning, and `encode` given none writes the fresh
  // text alone.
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

SessionConfig ConfigRoundTrip::storedForm(const SessionConfig& config) {
  // Stamping comes last, so that it sees the site list as normalised.
  return SchemaFeatures::stamped(SiteMirror::normalized(PreferenceRuleStorage::normalized(config)));
}

std::string ConfigRoundTrip::encode(const SessionConfig& config, const std::optional<json::Value>& original) {
  const std::string fresh = config::writeJson(storedForm(config));
  if (!original) return fresh;
  json::Value merged = json::parse(fresh);
  // With nothing carried the first text is returned unchanged, which saves a second encoding.
  if (!merge(merged, *original, sessionConfigType())) return fresh;
  return config::writeJson(merged);
}

}  // namespace vesperline::configedit
