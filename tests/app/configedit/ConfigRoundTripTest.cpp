/*
 * Checks that keys the typed config does not know survive a read, edit and write. A test decodes a
 * file text into a SessionConfig, may change it, then hands the same text to parseOriginal and the
 * changed config to encode, which merges the old tree into the freshly written one. Known keys
 * take their values from the config, unknown ones from the original text. Results are parsed
 * again, so most checks look at members and their order, and a few at the exact text.
 */
#include "app/configedit/ConfigRoundTrip.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/config/ConfigJson.h"

namespace vesperline::configedit {
namespace {

SessionConfig decoded(const std::string& text) { return config::readJson<SessionConfig>(text); }

// The merged text for a mutated config over the file it came from.
std::string roundTrip(const std::string& file, const SessionConfig& mutated) {
  // A parsable original must leave the warning stream empty. The check is an EXPECT, so encode
  // still runs and its result is still compared when a warning appears.
  std::ostringstream warnings;
  const auto original = ConfigRoundTrip::parseOriginal(file, warnings);
  EXPECT_EQ(warnings.str(), "");
  return ConfigRoundTrip::encode(mutated, original);
}

json::Value tree(const std::string& text) { return json::parse(text); }

// Names come back in the order the object holds them, so front, back and index checks on the
// result are checks of the written order.
std::vector<std::string> keysOf(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.members()) keys.push_back(k);
  return keys;
}

const std::string MINIMAL = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
  "targets": []})";

TEST(ConfigRoundTrip, AFileWithoutUnknownKeysComesOutAsTheFreshEncoding) {
  const SessionConfig c = decoded(MINIMAL);
  // The expected text is built from storedForm(c), not from c itself, because encode writes the
  // stored form.
  const std::string fresh = config::writeJson(ConfigRoundTrip::storedForm(c));
  EXPECT_EQ(roundTrip(MINIMAL, c), fresh);
  // Rewriting its own output gives the same text again.
  EXPECT_EQ(roundTrip(fresh, decoded(fresh)), fresh);
  // Keys 1 to 23 with their defaults, none of the later keys.
  const auto keys = keysOf(tree(fresh));
  // This has to be an ASSERT: front and back on an empty vector are undefined behaviour.
  ASSERT_EQ(keys.size(), 23u);
  EXPECT_EQ(keys.front(), "imagingSystemName");
  EXPECT_EQ(keys.back(), "exposureVariants");
}

TEST(ConfigRoundTrip, UnknownRootMembersFollowTheKnownOnesInFileOrder) {
  const std::string file = R"({"zeta": 1.50, "location": {"latitude": 40, "longitude": -105}, "alpha": [1e3, bare],
    "nightDate": "2026-03-10", "targets": []})";
  const json::Value out = tree(roundTrip(file, decoded(file)));
  const auto keys = keysOf(out);
  // 23 known keys plus zeta and alpha make 25, so the unknown ones sit at indexes 23 and 24
  // although zeta stood first in the file.
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys[23], "zeta");
  EXPECT_EQ(keys[24], "alpha");
  // Literal number text is kept; an unquoted token comes back as a quoted string.
  const std::string text = roundTrip(file, decoded(file));
  EXPECT_NE(text.find("\"zeta\": 1.50"), std::string::npos);
  EXPECT_NE(text.find("1e3,\n        \"bare\""), std::string::npos);
  // A known number passes through the typed config and loses its spelling: 40 in the file is
  // written as 40.0, whereas the unknown 1.50 above keeps its trailing zero.
  EXPECT_NE(text.find("\"latitude\": 40.0"), std::string::npos);
}

TEST(ConfigRoundTrip, TargetsAndTheirRowsArePairedByIdentityWhateverTheOrder) {
  // Each target has an extra member with a name of its own, so a member carried to the wrong
  // target would show up. The first filter row holds its exposure as a string, the second as a
  // number.
  const std::string file = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [
      {"name": "A", "targetId": "a", "aExtra": 1,
       "filters": [{"type": "L", "exposureSeconds": "300", "rowExtra": "x"}, {"type": "R", "exposureSeconds": 60}]},
      {"name": "B", "targetId": "b", "bExtra": {"deep": [1, 2]}},
      {"name": "Gone", "targetId": "g", "gExtra": 3}
    ]})";
  SessionConfig c = decoded(file);
  // Reorder, drop one, append a new one.
  std::vector<TargetConfig> targets{c.targets[1], c.targets[0], TargetConfig{}};
  targets[2].name = "New";
  targets[2].targetId = "n";
  // The new list is B, A, New. Pairing by position would give B the members of A, and New those of
  // B or Gone.
  c.targets = targets;
  const json::Value out = tree(roundTrip(file, c));
  const auto& list = out.find("targets")->items();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("name")->text(), "B");
  EXPECT_EQ(keysOf(list[0]).back(), "bExtra");
  EXPECT_EQ(json::writeCompact(*list[0].find("bExtra")), R"({"deep":[1,2]})");
  EXPECT_EQ(keysOf(list[1]).back(), "aExtra");
  // The row whose exposure the file held as a string is paired with the number written now.
  const auto& rows = list[1].find("filters")->items();
  // Both sides form the same key, "L 300", so rowExtra follows the row, while the exposure itself
  // is written from the config.
  EXPECT_EQ(rows[0].find("exposureSeconds")->text(), "300");
  EXPECT_EQ(rows[0].find("rowExtra")->text(), "x");
  EXPECT_EQ(rows[1].find("rowExtra"), nullptr);
  EXPECT_EQ(list[2].find("gExtra"), nullptr);
  EXPECT_EQ(list[2].find("name")->text(), "New");
}

TEST(ConfigRoundTrip, SharedIdentitiesCarryNothing) {
  const std::string file = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [{"name": "A", "targetId": "same", "x": 1}, {"name": "B", "targetId": "same", "y": 2},
                {"name": "C", "targetId": "c", "z": 3}]})";
  SessionConfig c = decoded(file);
  {
    // Nothing was edited here, yet x and y are dropped: two old targets share the id "same", so
    // neither can be told apart as the source. The unique id "c" still carries z.
    const json::Value out = tree(roundTrip(file, c));
    const auto& list = out.find("targets")->items();
    EXPECT_EQ(list[0].find("x"), nullptr);
    EXPECT_EQ(list[1].find("y"), nullptr);
    EXPECT_NE(list[2].find("z"), nullptr);
  }
  // Two new targets sharing the old unique id: neither receives its members.
  c.targets = {c.targets[2], c.targets[2]};
  // Uniqueness is needed on both sides. The id "c" occurs once in the file but twice in the new
  // list, so z has no single place to go.
  const json::Value out = tree(roundTrip(file, c));
  for (const json::Value& t : out.find("targets")->items()) EXPECT_EQ(t.find("z"), nullptr);
}

TEST(ConfigRoundTrip, ListsOutsideTheIdentityTableAndMapsAreTakenFromTheNewTree) {
  const std::string file = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [], "criteria": {"filterPreferenceRules": [{"condition": "MOON", "preferredFilters": ["Ha"], "x": 1}],
    "criteriaExtra": true}})";
  // The criteria object itself is merged member by member, so criteriaExtra survives, while the
  // lists inside it come from the new tree and lose x.
  const json::Value out = tree(roundTrip(file, decoded(file)));
  const json::Value& criteria = *out.find("criteria");
  EXPECT_EQ(keysOf(criteria).back(), "criteriaExtra");
  // MOON rules are filed in their own list; no rule list has identities.
  for (const char* list : {"filterPreferenceRules", "moonPreferenceRules"}) {
    // A rule list may be absent from the output; the loop then has nothing to check for that name.
    if (const json::Value* rules = criteria.find(list)) {
      for (const json::Value& r : rules->items()) EXPECT_EQ(r.find("x"), nullptr);
    }
  }
}

TEST(ConfigRoundTrip, ANullOpticsKeepsTheUnknownMembersOfTheOldObjectBesideTheDefaults) {
  const std::string withUnknown = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [], "optics": {"focalLengthMm": 500, "futureLens": "x"}})";
  SessionConfig c = decoded(withUnknown);
  c.optics.reset();
  const json::Value out = tree(roundTrip(withUnknown, c));
  // The old focal length of 500 must not come back: it is a known key, and the config now says
  // there are no optics. Only futureLens is taken from the file, after the six known keys written
  // as null.
  const json::Value& optics = *out.find("optics");
  EXPECT_EQ(json::writeCompact(optics),
            R"({"focalLengthMm":null,"sensorWidthPx":null,"sensorHeightPx":null,"pixelSizeUm":null,)"
            R"("reducerFactor":null,"apertureMm":null,"futureLens":"x"})");
  // Without unknown members the optics stay null, and so does any other null record.
  // A record outside the null-means-default table is written null, unknown members and all.
  const std::string plain = R"({"location": {"latitude": 40, "longitude": -105, "climateProfile":
    {"monthlyClearFraction": [0.5], "fetchedAtEpochSec": 1, "extra": 2}}, "nightDate": "2026-03-10",
    "targets": [], "optics": {"focalLengthMm": 500}})";
  SessionConfig p = decoded(plain);
  p.optics.reset();
  p.location.climateProfile.reset();
  const json::Value out2 = tree(roundTrip(plain, p));
  EXPECT_TRUE(out2.find("optics")->isNull());
  EXPECT_TRUE(out2.find("location")->find("climateProfile")->isNull());
}

TEST(ConfigRoundTrip, TheOriginalThatIsNotAnObjectGivesAWarningAndTheFreshText) {
  for (const auto& [text, warning] : std::vector<std::pair<std::string, std::string>>{
           {"[1, 2]", "Vesperline: warning: the config is not a JSON object, so no key this version does not know "
                      "can be kept from it.\n"},
           {"{\n  \"a\": ", "Vesperline: warning: the config could not be parsed as JSON ("}}) {
    std::ostringstream warnings;
    EXPECT_FALSE(ConfigRoundTrip::parseOriginal(text, warnings).has_value());
    // Searching backwards from position 0 makes this a prefix test. The second expected warning
    // ends at the opening bracket because the parser's own detail follows it.
    EXPECT_EQ(warnings.str().rfind(warning, 0), 0u) << warnings.str();
  }
  const SessionConfig c = decoded(MINIMAL);
  EXPECT_EQ(ConfigRoundTrip::encode(c, std::nullopt), config::writeJson(ConfigRoundTrip::storedForm(c)));
}

TEST(ConfigRoundTrip, TheStoredFormFoldsASingleSiteAndStampsTheFeatures) {
  // The root location and the one in the only site differ on purpose (1, 2 against 40, -105), so
  // the output shows which of them was kept.
  const std::string file = R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2026-03-10",
    "targets": [], "schemaFeatures": ["sites", "future"], "homeSiteId": "h",
    "sites": [{"id": "h", "location": {"latitude": 40, "longitude": -105}, "siteExtra": 1}]})";
  const json::Value out = tree(roundTrip(file, decoded(file)));
  EXPECT_EQ(out.find("sites"), nullptr);
  EXPECT_EQ(out.find("homeSiteId"), nullptr);
  EXPECT_EQ(out.find("location")->find("latitude")->text(), "40.0");
  // With the site folded into the root location, "sites" is no longer listed as a feature, while
  // the unknown "future" stays.
  EXPECT_EQ(json::writeCompact(*out.find("schemaFeatures")), R"(["future"])");
}

TEST(ConfigRoundTrip, IdentityKeysUseTheLiteralTextOfEachPart) {
  const json::Value row = tree(R"({"type": "L", "exposureSeconds": 300})");
  // The lookup goes by the record's codec description. A record with identity parts yields a
  // function to build keys, one without yields null, as LocationConfig does below.
  const auto key = ConfigRoundTrip::identityFor(*FilterConfig::codec().describe());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key(row), "L 300");
  EXPECT_EQ(key(tree(R"({"type": "L", "exposureSeconds": "300"})")), "L 300");
  // Parts are compared as text and not as numbers, so 300 and 300.0 give different keys and such
  // rows would not pair. A null part gives no key at all.
  EXPECT_EQ(key(tree(R"({"type": "L", "exposureSeconds": 300.0})")), "L 300.0");
  EXPECT_EQ(key(tree(R"({"type": null, "exposureSeconds": 300})")), std::nullopt);
  EXPECT_EQ(ConfigRoundTrip::identityFor(*LocationConfig::codec().describe()), nullptr);
}

}  // namespace
}  // namespace vesperline::configedit
