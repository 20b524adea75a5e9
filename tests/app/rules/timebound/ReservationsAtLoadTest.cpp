/*
 * Checks how reservations stored in the config become the sorted records that planning reads, and
 * what is said about entries that cannot be used as written. Tests write the entries as JSON, pass
 * them through the real config reader, and hand them to buildReservations with callbacks that
 * stand in for the rest of the plan: the host, its refusal, its switch and the sink for notes. An
 * unusable entry costs only itself or a part of itself, and the notes say which. The last tests
 * cover two helpers: one tells whether a reservation belongs to another site, the other whether
 * its host is switched off.
 */
#include "app/rules/timebound/ReservationsAtLoad.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/config/ConfigJson.h"
#include "support/text/Iso8601.h"

namespace vesperline::timebound {
namespace {

// Wraps the list in the smallest session that the tests need, so key names and defaults come from
// the config reader and not from structs filled by hand. The argument is the whole array, brackets
// included.
std::vector<ReservationConfig> entries(const std::string& jsonList) {
  return config::readJson<SessionConfig>(R"({"location": {"latitude": 0, "longitude": 0}, "nightDate": "2026-10-20",
      "targets": [], "reservations": )" + jsonList + "}")
      .reservations.value();
}

// Records and notes are kept side by side, since an entry can yield a record, a note or both.
struct Built {
  std::vector<Reservation> records;
  std::vector<std::string> notes;
};

// The lookups are taken by value because the note callback is set here, replacing one that a
// caller supplied. The callback refers to the local b, so it must not be called once this function
// has returned.
Built build(const std::string& jsonList, ReservationLookups lookups = {}) {
  Built b;
  lookups.note = [&b](const std::string& line) { b.notes.push_back(line); };
  b.records = buildReservations(entries(jsonList), lookups);
  return b;
}

// Dereferences the result unchecked, so it takes valid instants only.
std::int64_t at(const char* iso) { return text::parseInstant(iso)->epochSecond; }

constexpr const char* WINDOW = R"("windowStartUtc": "2026-10-21T01:00:00Z", "windowEndUtc": "2026-10-21T03:00:00Z")";

// Adds the braces and a valid window of two hours. At least one key must be given, or the comma
// before it would leave broken JSON.
std::string entry(const std::string& keys) { return std::string("{") + WINDOW + ", " + keys + "}"; }

// Entries that lack a required key or a readable window give no record. An unknown kind, a bad
// predicted time or unusable exposures still give one, with a note on what is lost.
TEST(BuildReservations, NotesWordForWord) {
  struct Case {
    std::string json;
    std::vector<std::string> notes;
    bool kept;
  };
  // One bad exposure voids the whole list, since a cycle with a step left out would be a different
  // cycle. Exposures are counted from 1, and only the first bad one is named: in case f the second
  // has a blank filter, and the third, which is bad too, goes unmentioned.
  const std::string exposureTail =
      ", so none of its exposures are read and nothing is reserved for it; it is kept in the config.";
  // The first entry states no kind and is reported as a transit, which is the default. Missing
  // keys are gathered into one sentence, and "no id" also changes how the entry is addressed.
  const std::vector<Case> cases = {
      {R"({"targetId": "h", "windowStartUtc": "2026-10-21T01:00:00Z"})",
       {"A reservation with no id (kind \"transit\"): it has no id, windowEndUtc, so it is ignored and kept in the "
        "config as written. Nothing else in the config is affected."},
       false},
      {R"({"id": "v", "kind": "visit"})",
       {"Reservation v (kind \"visit\"): it has no targetId, windowStartUtc, windowEndUtc, so it is ignored and kept "
        "in the config as written. Nothing else in the config is affected."},
       false},
      // The texts are quoted as stored, untrimmed; no other note follows.
      {R"({"id": "w", "targetId": "h", "windowStartUtc": " 2026-10-21T01:00:00Z ", "windowEndUtc": "soon",
          "predictedIngressUtc": "later"})",
       {"Reservation w: its window (\" 2026-10-21T01:00:00Z \" to \"soon\") is not two ISO-8601 UTC instants such "
        "as 2026-10-21T01:12:00Z, so it is ignored. Nothing else in the config is affected."},
       false},
      {entry(R"("id": "k", "targetId": "h", "kind": "Transit")"),
       {"Reservation k: its kind \"Transit\" is not one this Vesperline plans, so it is kept in the config and "
        "ignored — nothing is reserved for it."},
       true},
      {entry(R"("id": "p", "targetId": "h", "predictedIngressUtc": "2026-10-21 01:30", "predictedEgressUtc": "x")"),
       {"Reservation p: its predicted ingress (\"2026-10-21 01:30\") is not an ISO-8601 UTC instant, so a replan "
        "once its window has started drops it as before. Nothing else is affected.",
        "Reservation p: its predicted egress (\"x\") is not an ISO-8601 UTC instant, so the plugin keeps its "
        "autofocus triggers paused for the whole window. Nothing else is affected."},
       true},
      {entry(R"("id": "e", "targetId": "c", "kind": "visit", "exposures": [])"),
       {"Reservation e (a visit): it states no exposures, so nothing is reserved for it; it is kept in the config."},
       true},
      {entry(R"("id": "f", "targetId": "c", "kind": "visit", "exposures": [{"filter": "L", "exposureSeconds": 60},
          {"filter": "   ", "exposureSeconds": 60}, {"exposureSeconds": 0}])"),
       {"Reservation f (a visit): its exposure 2 has no filter" + exposureTail},
       true},
      {entry(R"("id": "g", "targetId": "c", "kind": "visit", "exposures": [{"filter": "L", "exposureSeconds": 0}])"),
       {"Reservation g (a visit): its exposure 1 has no exposure of at least 1 s" + exposureTail}, true},
      {entry(R"("id": "n", "targetId": "c", "kind": "visit",
          "exposures": [{"filter": "L", "exposureSeconds": 60, "count": 0}])"),
       {"Reservation n (a visit): its exposure 1 has a count per cycle below 1 (0)" + exposureTail}, true},
  };
  for (const Case& c : cases) {
    // Each entry is built alone, so its notes cannot mix with those of another and the record, if
    // there is one, is at index 0.
    const Built b = build("[" + c.json + "]");
    EXPECT_EQ(b.notes, c.notes) << c.json;
    EXPECT_EQ(b.records.size(), c.kept ? 1u : 0u) << c.json;
    if (c.kept) {
      // No kept case has a usable list of exposures, so neither the cycle nor its dither
      // frequencies may be set, not even to empty lists.
      EXPECT_FALSE(b.records[0].visitCycle) << c.json;
      EXPECT_FALSE(b.records[0].visitDitherFrequencies) << c.json;
    }
  }
  // Nothing stored, nothing said.
  EXPECT_TRUE(build("[]").notes.empty());
  // Calls buildReservations directly, because the helper always supplies a list and a config
  // without the key has none. The counter shows that silence means no call, not a call with an
  // empty line.
  ReservationLookups quiet;
  int calls = 0;
  quiet.note = [&](const std::string&) { ++calls; };
  EXPECT_TRUE(buildReservations(std::nullopt, quiet).empty());
  EXPECT_EQ(calls, 0);
}

TEST(BuildReservations, InstantsReadAndRefused) {
  const std::int64_t base = at("2026-10-21T01:12:00Z");
  // Blanks around the text are allowed here, unlike in parseUtc of the moving targets. 03:12 at
  // +02:00 is 01:12 UTC, 24:00:00 is the next midnight, and a leap second counts as the second
  // before it. A fraction may have nine digits; the tenth makes the text unreadable.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"2026-10-21T01:12:00Z", base},
      {"  2026-10-21T01:12:00Z\t", base},
      {"2026-10-21t01:12:00z", base},
      {"2026-10-21T03:12:00+02:00", base},
      {"2026-10-21T01:12:00.999999999Z", base},   // the fraction drops toward the earlier second
      {"1969-12-31T23:59:59.5Z", -1},             // also before 1970
      {"2026-10-20T24:00:00Z", at("2026-10-21T00:00:00Z")},
      {"2026-10-20T23:59:60Z", at("2026-10-20T23:59:59Z")},
      {"2026-10-21T01:12Z", std::nullopt},         // seconds are required
      {"2026-02-30T00:00:00Z", std::nullopt},      // no such day
      {"2026-10-21T25:00:00Z", std::nullopt},
      {"2026-10-21T01:12:00", std::nullopt},       // no zone
      {"2026-10-21T01:12:00.1234567890Z", std::nullopt},
      {"2026-10-21T01:12:00Z trailing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseReservationInstant(std::string_view(text)), expected) << text;
  // An absent text gives no instant, so an optional config value can be passed on without a check
  // first.
  EXPECT_EQ(parseReservationInstant(std::optional<std::string>()), std::nullopt);
}

TEST(BuildReservations, SortedByTargetThenStartThenId) {
  // The target outranks the start: a begins at 10 s, before the entries at 20 s, yet comes last
  // because T2 follows T1. Within T1 the start decides first, and the id only between equal
  // starts.
  const Built b = build(R"([
      {"id": "a", "targetId": "T2", "windowStartUtc": "1970-01-01T00:00:10Z", "windowEndUtc": "1970-01-01T00:01:00Z"},
      {"id": "b", "targetId": "T1", "windowStartUtc": "1970-01-01T00:00:20Z", "windowEndUtc": "1970-01-01T00:01:00Z"},
      {"id": "c", "targetId": "T1", "windowStartUtc": "1970-01-01T00:00:05Z", "windowEndUtc": "1970-01-01T00:01:00Z"},
      {"id": "d", "targetId": "T1", "windowStartUtc": "1970-01-01T00:00:20Z", "windowEndUtc": "1970-01-01T00:00:01Z",
       "planetName": "second of two equal keys"},
      {"id": "b", "targetId": "T1", "windowStartUtc": "1970-01-01T00:00:20Z", "windowEndUtc": "1970-01-01T00:00:30Z",
       "planetName": "later twin"}])");
  std::vector<std::string> order;
  for (const Reservation& r : b.records) {
    // The planet name is appended because the two entries called b have the same target, start and
    // id; without it a swap of the two would go unseen.
    order.push_back(r.targetId + "@" + std::to_string(r.startEpochSec) + ":" + r.id + r.planetName.value_or(""));
  }
  // A window ending before it starts is still a record: the checks report it. Equal keys
  // keep their stored order.
  EXPECT_EQ(order, (std::vector<std::string>{"T1@5:c", "T1@20:b", "T1@20:blater twin", "T1@20:dsecond of two equal keys",
                                             "T2@10:a"}));
  // Neither the repeated id nor the window that runs backwards is worth a note at this stage.
  EXPECT_TRUE(b.notes.empty());
}

// Stores nearly the same keys under a transit, a visit and an unknown kind, to show which of them
// each kind takes over and which it drops.
TEST(BuildReservations, RecordFieldsByKind) {
  ReservationLookups lookups;
  auto host = std::make_shared<const Target>(
      reservationHost(DeepSkyObject{.name = "WASP-12"}, "WASP-12", std::string("h1"), 15.0));
  // Knows h1 only and gives an empty reference for any other id, which sends those entries on to
  // refusalFor.
  lookups.hostOf = [host](const std::string& id) { return id == "h1" ? host : TargetRef{}; };
  // Throws for h1, so the test fails if a refusal is looked up for a host that was found.
  lookups.refusalFor = [](const std::string& id) -> std::optional<HostRefusal> {
    if (id == "h1") throw std::logic_error("asked only without a host");
    return HostRefusal{"it is too fast", std::string("Comet X")};
  };
  lookups.isHostDisabled = [](const std::string& id) { return id == "c1"; };
  lookups.defaultFilterName = "R";
  const Built b = build(R"([
      {"id": "t", "targetId": "h1", "windowStartUtc": "2026-10-21T01:00:00Z", "windowEndUtc": "2026-10-21T03:00:00Z",
       "filter": "V", "exposureSeconds": 30, "exposures": [{"filter": "L"}], "baselineMinutes": 60,
       "ephemerisUncertaintySec": 0, "allowsMeridianFlip": true, "predictedIngressUtc": "2026-10-21T01:30:00Z",
       "darkSet": {"gain": 100, "exposures": [30, 60], "readoutModeName": "  "}, "maxExposureSec": 0},
      {"id": "v", "kind": "visit", "targetId": "c1", "windowStartUtc": "2026-10-21T04:00:00Z",
       "windowEndUtc": "2026-10-21T05:00:00Z", "filter": "V", "exposureSeconds": 30, "baselineMinutes": 45,
       "ephemerisUncertaintySec": -5,
       "exposures": [{"filter": " L ", "exposureSeconds": 60, "count": 3, "ditherFrequency": 2},
                     {"filter": "R", "exposureSeconds": 90, "gain": 5, "readoutMode": 1}]},
      {"id": "x", "kind": "Transit", "targetId": "h2", "windowStartUtc": "2026-10-21T06:00:00Z",
       "windowEndUtc": "2026-10-21T07:00:00Z", "filter": "V", "exposureSeconds": 30}])",
                        lookups);
  ASSERT_EQ(b.records.size(), 3u);
  // Records are sorted by target, so c1, h1, h2: the visit comes first although it is stored
  // second.
  const Reservation& c1 = b.records[0];
  const Reservation& t = b.records[1];
  const Reservation& x = b.records[2];
  // A transit: its own filter and the rig's default, the baseline, its settings; the
  // exposures of a transit are not read.
  EXPECT_EQ(t.host, host);
  EXPECT_FALSE(t.hostRefusal);
  EXPECT_EQ(t.filterName, "V");
  EXPECT_EQ(t.exposureSeconds, 30);
  EXPECT_EQ(t.defaultFilterName, "R");
  EXPECT_EQ(t.baselineSec, 3600);
  // A stored 0 is kept as a value, distinct from an absent one; the visit's -5 further down is
  // dropped.
  EXPECT_EQ(t.ephemerisUncertaintySec, 0);
  EXPECT_TRUE(t.allowsMeridianFlip);
  EXPECT_EQ(t.predictedIngressEpochSec, at("2026-10-21T01:30:00Z"));
  // The entry has no egress key. An absent prediction is no fault and raises no note, unlike an
  // unreadable one.
  EXPECT_FALSE(t.predictedEgressEpochSec);
  ASSERT_TRUE(t.darkSet);
  EXPECT_EQ(t.darkSet->gain, 100);
  EXPECT_EQ(t.darkSet->exposures, (std::vector<std::int32_t>{30, 60}));
  // A name of blanks only counts as no name, while the gain and exposures of the same set are
  // kept.
  EXPECT_FALSE(t.darkSet->readoutModeName);
  EXPECT_EQ(t.maxExposureSec, 0);
  EXPECT_FALSE(t.visitCycle);
  EXPECT_FALSE(t.hostDisabled);
  // A visit: its cycle and dither frequencies, no filter, exposure or default filter.
  EXPECT_EQ(c1.host, nullptr);
  EXPECT_EQ(c1.hostRefusal, "it is too fast");
  EXPECT_EQ(c1.hostName, "Comet X");
  EXPECT_TRUE(c1.hostDisabled);
  // The entry does store a filter and an exposure, but in a visit each step of the cycle brings
  // its own, so the keys meant for a transit are ignored.
  EXPECT_FALSE(c1.filterName);
  EXPECT_FALSE(c1.exposureSeconds);
  EXPECT_FALSE(c1.defaultFilterName);
  // The stored 45 minutes would be 2700 s; the record has 1800 s instead, the value used when
  // nothing valid is stored.
  EXPECT_EQ(c1.baselineSec, 1800);
  EXPECT_FALSE(c1.ephemerisUncertaintySec);
  EXPECT_FALSE(c1.allowsMeridianFlip);
  ASSERT_TRUE(c1.visitCycle);
  // The filter " L " is trimmed. Values left out get defaults: no gain gives 0 and no count gives
  // 1, while an absent readout mode stays absent.
  EXPECT_EQ(c1.visitCycle->units(),
            (std::vector<CycleUnit>{CycleUnit(FilterType("L"), 60, 0, 0, std::nullopt, 3),
                                    CycleUnit(FilterType("R"), 90, 5, 0, 1, 1)}));
  // Runs parallel to the units of the cycle, one place for each, so an exposure without a
  // frequency needs an empty entry to keep the rest aligned.
  EXPECT_EQ(c1.visitDitherFrequencies, (std::vector<std::optional<std::int32_t>>{2, std::nullopt}));
  // An unknown kind keeps its transit keys, gets no cycle and no default filter.
  EXPECT_EQ(x.kind, "Transit");
  EXPECT_EQ(x.filterName, "V");
  EXPECT_EQ(x.exposureSeconds, 30);
  EXPECT_FALSE(x.defaultFilterName);
  EXPECT_FALSE(x.visitCycle);
  EXPECT_EQ(b.notes.size(), 1u);  // the unknown kind's
}

// Of the stored values tried, 60 gives 3600 s and 30 gives 1800 s. 45 is not converted to 2700 but
// falls back to 1800, the same as with no baseline at all.
TEST(BuildReservations, BaselineFromStoredMinutes) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {R"("baselineMinutes": 45)", 1800}, {R"("baselineMinutes": 60)", 3600}, {R"("baselineMinutes": 30)", 1800},
      {R"("planetName": "b")", 1800}};
  for (const auto& [keys, seconds] : cases) {
    // Uses at(0), which throws if the entry gave no record, instead of reading past the end of the
    // list.
    EXPECT_EQ(build("[" + entry(R"("id": "r", "targetId": "h", )" + keys) + "]").records.at(0).baselineSec, seconds)
        << keys;
  }
}

TEST(ReservationSiteTest, OtherSiteReasons) {
  // The second site has a blank name, so messages about it have to fall back to its id.
  const std::vector<SiteEntryConfig> two = {SiteEntryConfig{.id = "home", .name = "Backyard"},
                                            SiteEntryConfig{.id = "dark", .name = "  "}};
  // The first argument is the id of the home site, the second that of the site being planned;
  // either may be absent.
  const auto site = [&](std::optional<std::string> home, std::optional<std::string> plan) {
    return ReservationSite::of(two, home, plan);
  };
  const std::optional<std::string> none;
  struct Case {
    ReservationSite site;
    std::optional<std::string> siteId;
    std::optional<std::string> reason;
  };
  // An entry without a site id belongs to the home site, and the resulting id is compared with the
  // plan's. The reasons differ by cause: the config names no home site, the entry's site is gone,
  // or the site exists but is not the one planned. A home id that is not in the list, such as
  // "nowhere", counts as none.
  const std::vector<Case> cases = {
      {site("home", "home"), none, none},  // stored without a site: the home site
      {site("home", "home"), "home", none},
      {site(none, none), none, none},      // two absent ids are equal
      {site(none, "home"), none, "it was reserved for the home site, and this config names none"},
      {site("home", "home"), "gone", "it was reserved for a site that is no longer in this config"},
      {site("home", "dark"), none, "it was reserved for site 'Backyard', not the site this plan is for"},
      {site("home", "home"), "dark", "it was reserved for site 'dark', not the site this plan is for"},
      {site("nowhere", "home"), none, "it was reserved for the home site, and this config names none"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].site.otherSiteReason(cases[i].siteId), cases[i].reason) << i;
  }
  // One site (or none): never another site's, whatever the entry says.
  const ReservationSite single =
      ReservationSite::of(std::vector<SiteEntryConfig>{SiteEntryConfig{.id = "home"}}, none, std::string("x"));
  // No home id was given, yet a lone site is taken as home.
  EXPECT_EQ(single.homeSiteId(), "home");
  EXPECT_FALSE(single.otherSiteReason(std::string("elsewhere")));
  // With no list of sites there is nothing to tell apart, so differing ids give no reason either.
  EXPECT_FALSE(ReservationSite::of(std::nullopt, none, std::string("x")).otherSiteReason(std::string("y")));
}

TEST(ReservationHostSwitchTest, DisabledActiveHostsAndTheTick) {
  // Takes both conditions: the category is ACTIVE and the target is switched off. A planned target
  // that is off does not disable its reservations.
  EXPECT_TRUE(ReservationHostSwitch::disables(TargetCategory::ACTIVE, false));
  EXPECT_FALSE(ReservationHostSwitch::disables(TargetCategory::ACTIVE, true));
  EXPECT_FALSE(ReservationHostSwitch::disables(TargetCategory::PLANNED, false));
  const auto targetOf = [](std::optional<std::string> id, TargetCategory category, bool enabled) {
    TargetConfig t;
    t.targetId = std::move(id);
    t.category = category;
    t.enabled = enabled;
    return t;
  };
  // The places matter, as tickHost works by index: 0 has no id, 1 and 2 share h with opposite
  // switches, 3 is planned and off, 4 is already on.
  const std::vector<TargetConfig> targets = {targetOf(std::nullopt, TargetCategory::ACTIVE, false),
                                             targetOf("h", TargetCategory::ACTIVE, false),
                                             targetOf("h", TargetCategory::ACTIVE, true),
                                             targetOf("p", TargetCategory::PLANNED, false),
                                             targetOf("on", TargetCategory::ACTIVE, true)};
  const auto disabled = ReservationHostSwitch::disabledIn(targets);
  EXPECT_TRUE(disabled("h"));  // the first target with the id decides
  EXPECT_FALSE(disabled("p"));
  EXPECT_FALSE(disabled("on"));
  // An id that no target carries does not count as disabled, so a host missing from the list is
  // not mistaken for one switched off.
  EXPECT_FALSE(disabled("nobody"));
  // Gives back a changed copy of the list and leaves the original alone. An empty result means
  // that nothing had to change, so a caller can tell the two apart without comparing lists.
  const auto ticked = ReservationHostSwitch::tickHost(targets, 1);
  ASSERT_TRUE(ticked);
  EXPECT_TRUE((*ticked)[1].enabled);
  // Index 2 has the same id as the ticked target and must stay as it was: the index is changed,
  // not the id.
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ((*ticked)[i], targets[i]);
  EXPECT_FALSE(ReservationHostSwitch::tickHost(targets, 3));  // Planned: left as it is
  EXPECT_FALSE(ReservationHostSwitch::tickHost(targets, 4));  // already on
}

}  // namespace
}  // namespace vesperline::timebound
