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

namespace vesperline::configedit {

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

}  // namespace vesperline::configedit
