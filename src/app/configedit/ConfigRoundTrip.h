#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/SessionConfig.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"

namespace vesperline::rewrite {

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

// Lays a freshly encoded config over the JSON tree of the file it came from, so that
// every key and list entry this version does not know survives an edit. Records are
// walked by their codecs' type descriptions; list entries are paired by identity keys.
// Stateless apart from two tables built once on first use.
struct ConfigRoundTrip {
  // The identity key of a list entry's JSON object, or none.
  using KeyFunction = std::optional<std::string> (*)(const json::Value& entry);

  // The file's text as a JSON object; none, after a warning on `warnings`, when it does
  // not parse or is not an object. The warning gives line and column, never the text.
  static std::optional<json::Value> parseOriginal(std::string_view text, std::ostream& warnings);

  // The text to write: the config in its stored form (preference rules filed, sites
  // mirrored, schema features stamped), encoded afresh and, when the file's object is
  // given, merged over it. Throws codec::EncodeError for a value that cannot be written.
  static std::string encode(const SessionConfig& config, const std::optional<json::Value>& original);

  // The config brought into the form it is stored in.
  static SessionConfig storedForm(const SessionConfig& config);

  // The merge works in place on the fresh tree, so that nothing is copied where nothing
  // is carried; each returns whether anything of the old tree was carried into `fresh`.
  //
  // `fresh` keeps its members in its order (each merged with the old value where the
  // type knows the key), followed by the old members whose keys the type does not know,
  // in file order.
  static bool merge(json::Value& fresh, const json::Value& old, const codec::TypeDescription& type);
  // Records and lists are merged when both sides have that shape; anything else stays
  // as the fresh tree has it.
  static bool mergeElement(json::Value& fresh, const json::Value& old, const codec::TypeDescription& type);
  // The new list's entries stay in their order; an entry whose identity key is unique in
  // both lists is merged with the old entry of that key.
  static bool mergeList(json::Value& fresh, const json::Value& old, const codec::TypeDescription& entryType);
  // Over the entries that are objects and have a key: the keys that occur exactly once,
  // each with its entry.
  static std::map<std::string, const json::Value*> uniqueByIdentity(const json::Value& array, KeyFunction key);
  // The key function of a list entry's record type, or none outside the identity table.
  static KeyFunction identityFor(const codec::TypeDescription& type);
  // For a member whose new value is null: the type's default object with the old
  // object's unknown members appended, when the type stands for its default when
  // absent and the old object has such members; else none.
  static std::optional<json::Value> defaultCarrying(const json::Value& old, const codec::TypeDescription& type);
  // A member's value as text: a string's characters, a number's or boolean's literal;
  // none when missing, null, an object or an array.
  static std::optional<std::string> text(const json::Value& object, std::string_view key);
  // "Vesperline: warning: <message>." on one line.
  static void warn(std::ostream& out, const std::string& message);
};

}  // namespace vesperline::rewrite
