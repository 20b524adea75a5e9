/*
 * Checks the JSON values built for NINA sequence documents: which ids are drawn and in what order,
 * the order of keys, the exact text of numbers, and which optional keys appear. A typical case
 * starts an IdAllocator at a known id, passes it to one builder, then compares the returned
 * Value's key list, number text or the allocator's counter. Because builders share the allocator
 * by reference, the order of calls inside a test decides the expected ids. Other cases cover the
 * filter-wheel test, the stateful readout-mode emitter and the capability parser. The last one
 * damages copies of a valid document to prove that the structure checker notices.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/NinaSequenceModel.h"
#include "export/TransitExport.h"
#include "testing/NinaStructure.h"

namespace vesperline::exporter {
namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Returns member names in stored order, so an ElementsAre check on the result fails for a moved
// key as well as for a missing or extra one.
std::vector<std::string> keys(const Value& o) {
  std::vector<std::string> k;
  for (const auto& m : o.members()) k.push_back(m.first);
  return k;
}
// Compares the written text rather than the numeric value, which keeps "0" and "0.0" distinct. The
// key must exist: find() gives nullptr for an absent key and the result is dereferenced unchecked.
std::string num(const Value& o, const char* key) { return o.find(key)->text(); }

TEST(IdAllocator, DrawsFromTwoAndBuildersDrawInKeyOrder) {
  IdAllocator fresh;
  EXPECT_EQ(fresh.next(), "2");

  // counter() shows the id that the next draw will hand out: starting at 7, the single draw by
  // binningMode uses "7" and leaves 8.
  IdAllocator ids(7);
  EXPECT_EQ(binningMode(ids).find("$id")->text(), "7");
  EXPECT_EQ(ids.counter(), 8);

  // Starting at 20 sets drawn ids apart from the supplied selfId "12". The nested objects then
  // take 20 to 23 in the order their keys are written, so swapping two builder calls would change
  // the ids even if the keys stayed in place.
  IdAllocator at20(20);
  const Value c = deepSkyObjectContainer(at20, {.selfId = "12",
                                                .targetName = "M42",
                                                .raDeg = 83.82,
                                                .decDeg = -5.39,
                                                .positionAngleDeg = 0.0,
                                                .conditions = Value::object(),
                                                .items = Value::object(),
                                                .parentId = "1",
                                                .extra = {},
                                                .targetId = std::nullopt});
  EXPECT_EQ(c.find("$id")->text(), "12");
  EXPECT_EQ(c.find("Target")->find("$id")->text(), "20");
  EXPECT_EQ(c.find("Target")->find("InputCoordinates")->find("$id")->text(), "21");
  EXPECT_EQ(c.find("ExposureInfoList")->find("$id")->text(), "22");
  EXPECT_EQ(c.find("Triggers")->find("$id")->text(), "23");
  // Four draws and no more: selfId, Conditions and Items come from the caller and cost the
  // container no id.
  EXPECT_EQ(at20.counter(), 24);
  // Without a target id the extra keys follow "Name" directly.
  EXPECT_THAT(keys(c),
              ElementsAre("$id", "$type", "Target", "ExposureInfoListExpanded", "ExposureInfoList", "Strategy", "Name",
                          "Conditions", "IsExpanded", "Items", "Triggers", "Parent", "ErrorBehavior", "Attempts"));
}

// One row of the table: input degrees and the exact text expected for each field. Whole fields
// carry no decimal point while seconds do, so the expectations are strings, not numbers.
struct CoordinateCase {
  // Fifteen degrees make one hour, and values outside one turn wrap: -15.0 becomes 345 degrees,
  // which is 23 hours, and 360.0 becomes 0.
  double raDeg;
  double decDeg;
  const char* raHours;
  const char* raMinutes;
  const char* raSeconds;
  // Needed beside the degrees because "0" cannot hold a sign: -0.5 is written as degrees "0",
  // minutes "30" and this flag set.
  bool negativeDec;
  // Signed when nonzero, as in "-12", while the minutes and seconds beside it stay positive.
  const char* decDegrees;
  const char* decMinutes;
  const char* decSeconds;
};

class SexagesimalSplit : public ::testing::TestWithParam<CoordinateCase> {};

// Carries can run through all fields. RA 359.9999999 is about 0.00002 seconds of time short of 24
// hours, so it rounds up to 24h and wraps to 0; Dec 89.99999999 carries in the same way to a full
// 90 degrees.
TEST_P(SexagesimalSplit, WritesNinaFields) {
  const CoordinateCase& c = GetParam();
  IdAllocator ids;
  const Value v = inputCoordinates(ids, c.raDeg, c.decDeg);
  EXPECT_THAT(keys(v), ElementsAre("$id", "$type", "RAHours", "RAMinutes", "RASeconds", "NegativeDec", "DecDegrees",
                                   "DecMinutes", "DecSeconds"));
  EXPECT_EQ(num(v, "RAHours"), c.raHours);
  EXPECT_EQ(num(v, "RAMinutes"), c.raMinutes);
  EXPECT_EQ(num(v, "RASeconds"), c.raSeconds);
  // The row with Dec -0.0 expects true, so the flag has to come from the sign bit; a plain "less
  // than zero" comparison yields false for negative zero.
  EXPECT_EQ(v.find("NegativeDec")->boolValue(), c.negativeDec);
  EXPECT_EQ(num(v, "DecDegrees"), c.decDegrees);
  EXPECT_EQ(num(v, "DecMinutes"), c.decMinutes);
  EXPECT_EQ(num(v, "DecSeconds"), c.decSeconds);
}

// Seconds below 59.9995" stay; from 59.9995" on they carry into the minutes. The last
// two Decs are adjacent doubles whose seconds fall just either side of that boundary.
INSTANTIATE_TEST_SUITE_P(
    Coordinates, SexagesimalSplit,
    ::testing::Values(CoordinateCase{360.0, 0.0, "0", "0", "0.0", false, "0", "0", "0.0"},
                      CoordinateCase{-15.0, 10.5, "23", "0", "0.0", false, "10", "30", "0.0"},
                      CoordinateCase{359.9999999, 89.99999999, "0", "0", "0.0", false, "90", "0", "0.0"},
                      CoordinateCase{0.0, -0.5, "0", "0", "0.0", true, "0", "30", "0.0"},
                      CoordinateCase{0.0, -0.0, "0", "0", "0.0", true, "0", "0", "0.0"},
                      CoordinateCase{0.0, -12.0 - 59.0 / 60.0 - 59.9994 / 3600.0, "0", "0", "0.0", true, "-12", "59",
                                     "59.99939999999512"},
                      CoordinateCase{0.0, 12.99999986111111, "0", "0", "0.0", false, "12", "59", "59.999499999997"},
                      CoordinateCase{0.0, 12.999999861111112, "0", "0", "0.0", false, "13", "0", "0.0"}));

// A NaN or infinite input must raise NonFiniteValue instead of reaching the document. The
// exception names the JSON key being written, here the derived RASeconds, and not the argument
// that was bad.
TEST(NonFiniteCoordinates, StopTheBuildNamingTheKey) {
  IdAllocator ids;
  try {
    inputCoordinates(ids, std::numeric_limits<double>::quiet_NaN(), 10.0);
    // Without this, a build that throws nothing would skip the catch block and the test would
    // pass.
    FAIL() << "a NaN right ascension was written";
  } catch (const NonFiniteValue& e) {
    EXPECT_EQ(e.key(), "RASeconds");
    EXPECT_THAT(e.what(), HasSubstr("\"RASeconds\""));
  }
  EXPECT_THROW(altitudeCondition(ids, "2", 10.0, 10.0, std::numeric_limits<double>::infinity()), NonFiniteValue);
}

TEST(OrbitalObjectContainer, OffsetKeysOnlyForAPositiveSeparation) {
  // Every call gets its own allocator starting at 10 and the same fields, so the offset alone
  // accounts for any difference between the results.
  const auto build = [](std::optional<OrbitalsOffset> offset) {
    IdAllocator ids(10);
    return orbitalObjectContainer(ids, {.selfId = "5",
                                        .targetName = "C/2023 A3",
                                        .objectType = 2,
                                        .orbitalsName = "C/2023 A3 (Tsuchinshan-ATLAS)",
                                        .offset = offset,
                                        .raDeg = 200.0,
                                        .decDeg = -20.0,
                                        .positionAngleDeg = 0.0,
                                        .conditions = Value::object(),
                                        .items = Value::object(),
                                        .triggers = {},
                                        .parentId = "1",
                                        .extra = {json::Member("VesperlineMovingRank", Value::integer(1))},
                                        .targetId = std::string("c-1")});
  };
  EXPECT_THAT(
      keys(build(OrbitalsOffset{12.5, 90.0})),
      ElementsAre("$id", "$type", "ObjectType", "SelectedOrbitalName", "OffsetSeparationArcsec",
                  "OffsetPositionAngleDeg", "Target", "Strategy", "Name", "VesperlineTargetId", "VesperlineMovingRank",
                  "Conditions", "IsExpanded", "Items", "Triggers", "Parent", "ErrorBehavior", "Attempts"));
  // No offset, a zero separation and a NaN separation are treated alike: both offset keys are left
  // out, even though a position angle of 90 is given. NaN does not stop the build here, unlike a
  // NaN coordinate.
  for (const auto& offset : {std::optional<OrbitalsOffset>(), std::optional<OrbitalsOffset>(OrbitalsOffset{0.0, 90.0}),
                             std::optional<OrbitalsOffset>(OrbitalsOffset{std::nan(""), 90.0})}) {
    const Value c = build(offset);
    EXPECT_EQ(c.find("OffsetSeparationArcsec"), nullptr);
    EXPECT_EQ(c.find("OffsetPositionAngleDeg"), nullptr);
  }
}

TEST(Items, KeyListsAndNumberForms) {
  IdAllocator ids;
  // Exposure time is written as a floating-point number, so the 120 passed in becomes "120.0",
  // whereas gain and offset stay integers. An offset of -1 is written as given, not dropped.
  const Value e = takeExposure(ids, "5", 120, 100, -1);
  EXPECT_THAT(keys(e), ElementsAre("$id", "$type", "ExposureTime", "Gain", "Offset", "Binning", "ImageType",
                                   "ExposureCount", "Parent", "ErrorBehavior", "Attempts"));
  EXPECT_EQ(json::writeCompact(*e.find("ExposureTime")), "120.0");
  EXPECT_EQ(num(e, "Offset"), "-1");
  EXPECT_EQ(num(e, "ExposureCount"), "0");

  const Value cool = coolCamera(ids, "5", -10, "transit-cool");
  // The integer -10 also gains a decimal point, and Duration is present as "0.0" although the
  // caller passes no duration.
  EXPECT_EQ(num(cool, "Temperature"), "-10.0");
  EXPECT_EQ(num(cool, "Duration"), "0.0");

  const Value runner = orbitalsSetTelescopeShiftRateTrigger(ids, "5");
  // This trigger ends after TriggerRunner, without the ErrorBehavior and Attempts keys that the
  // exposure item has.
  EXPECT_THAT(keys(runner), ElementsAre("$id", "$type", "Parent", "TriggerRunner"));
  // Name and Parent must be present with an explicit null; leaving the keys out would make find()
  // return nullptr here.
  EXPECT_TRUE(runner.find("TriggerRunner")->find("Name")->isNull());
  EXPECT_TRUE(runner.find("TriggerRunner")->find("Parent")->isNull());
}

TEST(Items, SwitchFilterDrawsOneIdWithoutWheelSlotAndFiveWithOne) {
  IdAllocator ids;
  // With no slot the item draws only its own id, moving the counter from 2 to 3. Filter is then
  // null and the name is kept under VesperlineFilterName instead.
  const Value none = switchFilter(ids, "3", "Ha", NO_WHEEL_SLOT);
  EXPECT_EQ(ids.counter(), 3);
  EXPECT_TRUE(none.find("Filter")->isNull());
  EXPECT_EQ(none.find("VesperlineFilterName")->text(), "Ha");

  // Slot 0 is a real wheel position and must not be mistaken for NO_WHEEL_SLOT. The nested filter
  // objects raise the cost to five ids, 3 to 8, and the separate name key disappears.
  const Value slot0 = switchFilter(ids, "3", "L", 0);
  EXPECT_EQ(ids.counter(), 8);
  EXPECT_EQ(num(*slot0.find("Filter"), "_position"), "0");
  EXPECT_EQ(slot0.find("VesperlineFilterName"), nullptr);
}

TEST(Items, ClockFieldsAreLocalAndTheUtcKeyFollowsDated) {
  // Dereferenced unchecked, so the test needs a time zone database that knows this name.
  const Zone berlin = *Zone::of("Europe/Berlin");
  IdAllocator ids;
  // 2025-07-01T21:30:15Z is 23:30:15 in Berlin summer time.
  const Value wait = waitForTime(ids, "2", 1751405415, berlin);
  EXPECT_EQ(num(wait, "Hours"), "23");
  EXPECT_EQ(num(wait, "Minutes"), "30");
  EXPECT_EQ(num(wait, "Seconds"), "15");
  EXPECT_EQ(wait.find("VesperlineUntilUtc")->text(), "2025-07-01T21:30:15Z");

  // The last argument picks the name of the UTC key: true gives VesperlineUntilUtc, false gives
  // VesperlineTimeUtc. The local clock fields do not depend on it.
  const Value dated = loopUntilTime(ids, "2", 1751405415, berlin, true);
  const Value gate = loopUntilTime(ids, "2", 1751405415, berlin, false);
  EXPECT_NE(dated.find("VesperlineUntilUtc"), nullptr);
  EXPECT_EQ(dated.find("VesperlineTimeUtc"), nullptr);
  EXPECT_EQ(gate.find("VesperlineTimeUtc")->text(), "2025-07-01T21:30:15Z");
  EXPECT_EQ(num(gate, "Hours"), num(dated, "Hours"));
}

TEST(Items, PickTransitExposureOptionalKeys) {
  IdAllocator ids;
  // Each field set to nullopt leaves its key out altogether rather than writing null.
  // MatchDarkLibrary and Binning still appear, though no argument supplies them.
  const Value minimal = pickTransitExposure(ids, {.parentId = "4",
                                                 .reservationId = "r1",
                                                 .hostTargetId = std::nullopt,
                                                 .filterName = "V",
                                                 .listedExposures = {60, 120},
                                                 .seedExposureSeconds = std::nullopt,
                                                 .peakCeilingFraction = 0.6,
                                                 .gain = 100,
                                                 .offset = 10,
                                                 .setupEndsUtc = "2025-03-01T20:00:00Z",
                                                 .darkSetTemperatureC = -10,
                                                 .coolingBudgetSeconds = 240,
                                                 .exposureFinder = std::nullopt,
                                                 .comparison = std::nullopt,
                                                 .maxExposureSeconds = std::nullopt});
  EXPECT_THAT(keys(minimal),
              ElementsAre("$id", "$type", "ReservationId", "FilterName", "ListedExposures", "MatchDarkLibrary",
                          "PeakCeilingFraction", "Gain", "Offset", "Binning", "SetupEndsUtc", "DarkSetTemperatureC",
                          "CoolingBudgetSeconds", "Parent", "ErrorBehavior", "Attempts"));
  EXPECT_EQ(num(minimal, "ErrorBehavior"), "1");

  // The host has a right ascension and a magnitude but no declination, to show that a half-known
  // position is not exported.
  TransitComparisonStars half{.hostRaDeg = 10.0,
                              .hostDecDeg = std::nullopt,
                              .hostVMag = 9.5,
                              .stars = {ExportedComparisonStar{"C1", 10.1, 20.2, 9.8}}};
  const Value withStars = pickTransitExposure(ids, {.parentId = "4",
                                                   .reservationId = "r1",
                                                   .hostTargetId = std::string("t1"),
                                                   .filterName = "V",
                                                   .listedExposures = {60},
                                                   .seedExposureSeconds = 30,
                                                   .peakCeilingFraction = 0.6,
                                                   .gain = 100,
                                                   .offset = 10,
                                                   .setupEndsUtc = "2025-03-01T20:00:00Z",
                                                   .darkSetTemperatureC = -10,
                                                   .coolingBudgetSeconds = 240,
                                                   .exposureFinder = std::string("exoplanets"),
                                                   .comparison = half,
                                                   .maxExposureSeconds = 180});
  // One missing coordinate drops the whole HostStar object, while the comparison stars are still
  // written.
  EXPECT_EQ(withStars.find("HostStar"), nullptr);
  // ASSERT stops the test here, because the next line dereferences the same pointer.
  ASSERT_NE(withStars.find("ComparisonStars"), nullptr);
  EXPECT_THAT(keys(withStars.find("ComparisonStars")->items()[0]), ElementsAre("Name", "RaDeg", "DecDeg", "VMag"));
}

// Both conditions must hold: exactly one filter, and its role is OSC. An empty list therefore
// returns false and does not count as "no wheel".
TEST(FilterWheel, OnlyASingleOscFilterMeansNoWheel) {
  EXPECT_TRUE(hasNoFilterWheel({FilterDefinition{"OSC", FilterRole::OSC, std::nullopt}}));
  EXPECT_FALSE(hasNoFilterWheel({FilterDefinition{"L", FilterRole::LUMINANCE, std::nullopt}}));
  EXPECT_FALSE(hasNoFilterWheel(
      {FilterDefinition{"OSC", FilterRole::OSC, std::nullopt}, FilterDefinition{"L", FilterRole::LUMINANCE, {}}}));
  EXPECT_FALSE(hasNoFilterWheel({}));
  const FilterSlots slots = filterSlotsOf({FilterDefinition{"OSC", FilterRole::OSC, std::nullopt}});
  // The slot is looked up as "osc" although the filter is named "OSC". NO_WHEEL_SLOT is the value
  // that makes switchFilter write a null Filter.
  EXPECT_EQ(slots.at("osc"), NO_WHEEL_SLOT);
}

// The emitter remembers the last mode it wrote and returns an item only when the requested one
// differs. The requests 2, 2, unset, 2 thus give "2", nothing, "-1", "2", where -1 is the written
// form of an unset mode.
TEST(ReadoutModeEmitter, WritesOnlyOnChange) {
  IdAllocator ids;
  ReadoutModeEmitter emitter;
  std::vector<std::string> written;
  for (std::optional<std::int32_t> mode : {std::optional<std::int32_t>(2), std::optional<std::int32_t>(2),
                                           std::optional<std::int32_t>(), std::optional<std::int32_t>(2)}) {
    for (const Value& item : emitter.itemsBefore(ids, "9", mode)) written.push_back(num(item, "Mode"));
  }
  EXPECT_THAT(written, ElementsAre("2", "-1", "2"));

  ReadoutModeEmitter fresh;
  EXPECT_FALSE(fresh.needsRestore());
  // The first request writes an item even when the mode is unset, because nothing has been written
  // before; the repeat then returns nothing.
  EXPECT_EQ(fresh.itemsBefore(ids, "9", std::nullopt).size(), 1u);
  EXPECT_THAT(fresh.itemsBefore(ids, "9", std::nullopt), IsEmpty());
  EXPECT_FALSE(fresh.needsRestore());

  // The items returned here are discarded, as the calls matter only for the history they leave: a
  // stated mode followed by a return to unset. emittedStated() stays true after that return.
  ReadoutModeEmitter back;
  back.itemsBefore(ids, "9", 2);
  back.itemsBefore(ids, "9", std::nullopt);
  EXPECT_TRUE(back.emittedStated());
  EXPECT_FALSE(back.needsRestore());
  // The same history needs no restore when run once but does need one after being marked as
  // looping, so markLoops() has to come before needsRestore() is asked.
  back.markLoops();
  EXPECT_TRUE(back.needsRestore());
}

// Expected ids are listed in order of first appearance, and warnings are compared as whole
// strings.
struct CapabilityCase {
  const char* value;
  std::vector<std::string> ids;
  std::vector<std::string> warnings;
};

// Input is split at commas, trimmed and lower-cased, and duplicates are dropped: "transit,
// Orbitals ,transit" yields transit and orbitals. Empty pieces vanish without a warning. A
// semicolon does not separate, so "transit;orbitals" is one unknown id. Warnings quote the id
// trimmed but in its original case, as with 'Transit2'.
TEST(PluginCapabilities, ParseTable) {
  // Shared tail of the warnings, listing the known ids in a fixed order. Adding, renaming or
  // reordering a capability means changing this text too.
  const std::string known =
      "Known: transit, orbitals, exoplanets, orbitals-every-target, transit-cooling, orbitals-offset, "
      "transit-autofocus-span, reserved-visit.";
  const std::vector<CapabilityCase> cases = {
      {"transit, Orbitals ,transit", {"transit", "orbitals"}, {}},
      {" , ,, ", {}, {}},
      {"transit;orbitals", {}, {"Unrecognized --plugin-capabilities id 'transit;orbitals' \u2014 ignored. " + known}},
      {"RESERVED-VISIT", {"reserved-visit"}, {}},
      {" Transit2 ,exoplanets",
       {"exoplanets"},
       {"Unrecognized --plugin-capabilities id 'Transit2' \u2014 ignored. " + known}},
  };
  for (const CapabilityCase& c : cases) {
    std::vector<std::string> warnings;
    // The callback fills a vector created anew for each row, so warnings cannot leak from one row
    // into the next.
    const auto ids = PluginCapabilities::parse(c.value, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(ids, c.ids) << c.value;
    EXPECT_EQ(warnings, c.warnings) << c.value;
  }
}

TEST(NinaStructureChecker, FindsBrokenDocuments) {
  IdAllocator ids;
  // The parent "1" matches the id given to the container below, which is what makes the untouched
  // document valid.
  const Value item = startGuiding(ids, "1");
  // C++ leaves the evaluation order of arguments unspecified, so it is not fixed which of the two
  // collection calls uses the allocator first. Nothing below relies on their particular ids.
  Value root = sequentialContainer(ids, "1", std::string("TargetsForTonight"), conditionsCollection(ids, {}),
                                   itemsCollection(ids, {item}), std::nullopt);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(root));

  // Each broken variant starts as an independent copy of root, so its expected problems come from
  // its own edit alone.
  Value wrongParent = root;
  // One edit causes two findings: no object seen earlier has the id "99", and the reference no
  // longer points at the enclosing container. The matcher accepts them in either order.
  wrongParent.find("Items")->find("$values")->items()[0].set("Parent", jsonRef("99"));
  EXPECT_THAT(vesperline::testing::ninaStructureProblems(wrongParent),
              UnorderedElementsAre(HasSubstr("names no earlier"), HasSubstr("does not name the enclosing container")));

  Value idSecond = root;
  // Taken by reference so that the swap changes the document itself. Exchanging the first two
  // members puts $type before $id, and each misplaced key is reported separately, $id first.
  auto& members = idSecond.find("Items")->find("$values")->items()[0].members();
  std::swap(members[0], members[1]);
  EXPECT_THAT(vesperline::testing::ninaStructureProblems(idSecond),
              ElementsAre(HasSubstr("not the first key"), HasSubstr("not the second key")));

  Value extraKey = root;
  // A collection allows only its own set of keys, so even a harmless-looking Name is reported.
  extraKey.find("Conditions")->set("Name", Value::string("x"));
  EXPECT_THAT(vesperline::testing::ninaStructureProblems(extraKey), ElementsAre(HasSubstr("collection's keys")));
}

}  // namespace
}  // namespace vesperline::exporter
