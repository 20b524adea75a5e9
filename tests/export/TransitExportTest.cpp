/*
 * Checks how a reserved transit becomes a NINA sequence: how rig settings and a reservation's
 * overrides combine, whether the window is exported or refused and why, when autofocus is paused,
 * and what the JSON and the note then say. Many tests start from transit() and settings(), a pair
 * that exports, then change one thing and look at what moves. decide() returns the bare decision;
 * exported() insists on its detail, which then feeds buildTransitSequence, buildTransitContainer
 * or exportedTransitNote. The JSON helpers find most nodes by position, so a change in the order
 * of items has to be carried into them as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "export/ExportTesting.h"
#include "export/NinaSequenceExporter.h"
#include "export/NinaWaits.h"
#include "export/TransitExport.h"
#include "model/ReservationTesting.h"
#include "support/json/Json.h"
#include "testing/NinaStructure.h"
#include "testing/TempDir.h"

namespace vesperline::exporter {
namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace night = vesperline::testing::night;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// The exposures are out of order, repeated and include a zero on purpose: the ladder built from
// them must come out as 30, 60. Binning and readout mode stay unset, so tests that need them set
// them themselves.
TransitDarkSet completeDarkSet() {
  TransitDarkSet d;
  d.gain = 100;
  d.offset = 30;
  d.temperatureC = -10;
  d.exposures = {60, 30, 30, 0};
  return d;
}

// L comes first in the list, yet the default choice for a transit is R, so a test that sees R has
// seen the choice by role and name and not by position.
std::vector<FilterDefinition> rig() {
  return {{"L", FilterRole::LUMINANCE, std::nullopt},
          {"R", FilterRole::PHOTOMETRIC, std::nullopt},
          {"V", FilterRole::PHOTOMETRIC, std::nullopt}};
}

// importerCools is left unset, which still exports; only a stored false refuses. The autofocus
// span flag is on because the pause times and the span properties in the container depend on it.
TransitExport settings() {
  TransitExport e;
  e.darkSet = completeDarkSet();
  e.importerHoldsAutofocusSpan = true;
  return e;
}

// The static is built on the first call and lives to the end of the run, so the returned reference
// stays valid and the tests share one target object.
const TargetRef& host() {
  static const TargetRef h = night::host("Host 1", "host-1");
  return h;
}

// A transit 21:05–23:40 UTC with ingress 21:45 and egress 23:20 stored exactly.
Reservation transit(const std::string& id = "res-1") {
  Reservation r = night::reservation(id, "transit", host(), night::at(21, 5), night::at(23, 40));
  r.predictedIngressEpochSec = night::at(21, 45);
  r.predictedEgressEpochSec = night::at(23, 20);
  // Zero is a recorded uncertainty and gives a protected span of exactly ingress to egress. An
  // empty value is different: the margin is then worked out from the window's padding.
  r.ephemerisUncertaintySec = 0;
  return r;
}

ImagingSession plainSession() { return ImagingSession(night::fields()); }

TwilightRange windowOf(const Reservation& r) { return {r.startEpochSec, r.endEpochSec}; }

// The reservation is handed over directly and the window is cut to its exact bounds, so matching a
// window to a wall plays no part here; the TransitWindows test covers that. Passing nullopt as the
// settings stands for a rig without transit settings, while leaving the argument out gives the
// usable defaults.
TransitWindow decide(const Reservation& r, const std::optional<TransitExport>& rigSettings = settings(),
                     const std::vector<FilterDefinition>& filters = rig(),
                     const ImagingSession& session = plainSession()) {
  return transitDecision(windowOf(r), r.hostLabel(), &r, session, rigSettings, filters);
}

TransitWindowExported exported(const Reservation& r, const std::optional<TransitExport>& rigSettings = settings(),
                               const ImagingSession& session = plainSession()) {
  const TransitWindow w = decide(r, rigSettings, rig(), session);
  // This check does not stop the function, and a fatal ASSERT cannot be used in a function that
  // returns a value. The throw below therefore ends the test before an empty detail is read.
  EXPECT_TRUE(w.exported) << w.reason;
  if (!w.detail) throw std::logic_error("not exported: " + w.reason);
  return *w.detail;
}

// ---- Settings ------------------------------------------------------------------------------

TEST(TransitSettings, PeakCeilingIsKeptOnlyInsideZeroToOne) {
  // Each row holds the stored value, then the ceiling used and whether the stored value was
  // refused. One is allowed and zero is not. Both an unset and a refused value fall back to 0.7,
  // and only the flag tells them apart, which is what lets the note warn about a bad setting.
  const std::vector<std::pair<std::optional<double>, std::pair<double, bool>>> cases = {
      {1.0, {1.0, false}},  {0.0, {0.7, true}},     {-1.0, {0.7, true}}, {1.0001, {0.7, true}},
      {NaN, {0.7, true}},   {Inf, {0.7, true}},     {std::nullopt, {0.7, false}}, {0.35, {0.35, false}}};
  for (const auto& [value, expected] : cases) {
    TransitExport e;
    e.peakCeilingFraction = value;
    EXPECT_EQ(e.ceiling(), expected.first) << value.value_or(-99);
    EXPECT_EQ(e.ceilingRefused(), expected.second) << value.value_or(-99);
  }
  TransitExport e;
  // Zero and negative limits mean no limit, not a limit that nothing can meet; 1 is the smallest
  // one that counts.
  for (const std::int32_t limit : {0, -5}) {
    e.maxExposureSec = limit;
    EXPECT_EQ(e.maxExposure(), std::nullopt);
  }
  e.maxExposureSec = 1;
  EXPECT_EQ(e.maxExposure(), 1);
}

// The overlay starts from the rig's settings and replaces a field only where the reservation holds
// a value, so a reservation that recorded nothing gives back equal settings. What describes the
// importer, such as importerCools, still comes from the rig afterwards.
TEST(TransitSettings, ReservationReplacesOnlyWhatItRecorded) {
  TransitExport rigSettings = settings();
  rigSettings.peakCeilingFraction = 0.5;
  rigSettings.exposureFinder = "pick";
  rigSettings.maxExposureSec = 120;
  rigSettings.importerCools = true;
  Reservation r = transit();
  EXPECT_EQ(rigSettings.forReservation(r), rigSettings);
  r.binning = 2;
  TransitExport expected = rigSettings;
  expected.binning = 2;
  EXPECT_EQ(rigSettings.forReservation(r), expected);
  r.darkSet = TransitDarkSet{.temperatureC = -20};
  r.peakCeilingFraction = 0.9;
  r.exposureFinder = "exoplanets";
  r.maxExposureSec = 10;
  const TransitExport overlaid = rigSettings.forReservation(r);
  EXPECT_EQ(overlaid.darkSet->temperatureC, -20);
  EXPECT_EQ(overlaid.peakCeilingFraction, 0.9);
  EXPECT_EQ(overlaid.exposureFinder, "exoplanets");
  EXPECT_EQ(overlaid.maxExposureSec, 10);
  EXPECT_EQ(overlaid.importerCools, true);
  EXPECT_TRUE(overlaid.importerHoldsAutofocusSpan);
}

TEST(TransitSettings, RecordedDarkSetDiffersOnlyInWhatTheCameraShoots) {
  TransitExport e = settings();
  // With nothing recorded there is nothing to differ from, so the answer is false and not an
  // error.
  EXPECT_FALSE(e.recordedDarkSetDiffers(std::nullopt));
  // The comparison works on the cleaned-up exposures: {60, 30, 30, 0} and {30, 60} both come down
  // to 30 and 60.
  TransitDarkSet reordered = completeDarkSet();
  reordered.exposures = {30, 60};
  EXPECT_FALSE(e.recordedDarkSetDiffers(reordered));
  TransitDarkSet otherOffset = completeDarkSet();
  otherOffset.offset = 5;
  EXPECT_TRUE(e.recordedDarkSetDiffers(otherOffset));
  // On a camera that has an offset, a missing offset is not the same as 30, so it counts as a
  // difference.
  TransitDarkSet noOffset = completeDarkSet();
  noOffset.offset.reset();
  EXPECT_TRUE(e.recordedDarkSetDiffers(noOffset));
  e.camera.hasOffset = false;  // both offsets are cleared
  EXPECT_FALSE(e.recordedDarkSetDiffers(otherOffset));
  EXPECT_FALSE(e.recordedDarkSetDiffers(noOffset));
  // The rig's set has no binning and this one says 1; both mean 1×1, so they are equal.
  TransitDarkSet binnedOne = completeDarkSet();
  binnedOne.binning = 1;
  EXPECT_FALSE(e.recordedDarkSetDiffers(binnedOne));
  // Settings without a dark set of their own cannot match a recorded one, so the recorded set
  // counts as different.
  TransitExport none;
  EXPECT_TRUE(none.recordedDarkSetDiffers(completeDarkSet()));
}

TEST(TransitSettings, BinningMismatchFindersAndSlots) {
  TransitExport e = settings();
  // A binning of 0 is read as 1×1: it agrees with a rig binning of 1, and the messages below print
  // it as 1×1.
  e.darkSet->binning = 0;
  e.binning = 1;
  EXPECT_EQ(e.binningMismatch(), std::nullopt);
  e.binning = 2;
  EXPECT_EQ(e.binningMismatch(),
            "the dark set's darks are 1\u00d71 but this rig shoots transits at 2\u00d72: choose 2\u00d72 darks on the "
            "System page");
  // The argument selects the wording for a set stored with the reservation, because the remedy
  // differs: edit the reservation instead of choosing other darks for the rig.
  EXPECT_EQ(e.binningMismatch(true),
            "its recorded dark set's darks are 1\u00d71 but it is shot at 2\u00d72: Edit it and press Use the rig's "
            "current dark set");
  // Without a dark set there is no mismatch to report; the decision has its own reason for a
  // missing set.
  EXPECT_EQ(TransitExport{}.binningMismatch(), std::nullopt);

  // Finder names are matched with their case, so this spelling is an unknown finder and not the
  // ExoPlanets choice.
  e.exposureFinder = "ExoPlanets";
  EXPECT_FALSE(e.exoPlanetsChosen());
  EXPECT_TRUE(e.exposureFinderUnknown());
  e.exposureFinder = "exoplanets";
  EXPECT_TRUE(e.exoPlanetsChosen());
  // The stored finder is still "exoplanets", but an importer known not to build it overrules the
  // choice.
  EXPECT_FALSE(e.withImporterBuildsExoPlanets(false).exoPlanetsChosen());

  // Slots are keyed by the lower-cased name, so "R" at index 1 and "r" at index 2 share one key.
  // Two keys remain for three filters, and "r" leads to index 2, the photometric and later entry.
  const FilterSlots slots = filterSlotsOf({{"L", FilterRole::LUMINANCE, std::nullopt},
                                           {"R", FilterRole::BROADBAND, std::nullopt},
                                           {"r", FilterRole::PHOTOMETRIC, std::nullopt}});
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.at("l"), 0);
  EXPECT_EQ(slots.at("r"), 2);
}

TEST(TransitSettings, HostStarAndEpoch) {
  const TransitComparisonStars stored{std::nullopt, std::nullopt, 9.5, {{"C1", 10, 20, 11}}, std::nullopt};
  // Only the missing position is filled in from the target; the stored magnitude and comparison
  // stars are kept. A record that has its own position comes back unchanged, as checked below.
  const TransitComparisonStars fromHost = hostStarOf(stored, *host());
  EXPECT_EQ(fromHost.hostRaDeg, night::NOON_RA);
  EXPECT_EQ(fromHost.hostVMag, 9.5);
  EXPECT_EQ(fromHost.stars.size(), 1u);
  const TransitComparisonStars withPosition{1.0, 2.0, std::nullopt, {}, StellarMotion{100, 100, 2000}};
  EXPECT_EQ(hostStarOf(withPosition, *host()), withPosition);

  // An epoch that is not a number on either side, in the stored motion or in the requested date,
  // leaves the record untouched instead of turning the coordinates into NaN.
  const TransitComparisonStars nanEpoch{1.0, 2.0, std::nullopt, {}, StellarMotion{100, 100, NaN}};
  EXPECT_EQ(nanEpoch.atEpoch(2024.0), nanEpoch);
  EXPECT_EQ(withPosition.atEpoch(NaN), withPosition);
  // 100 mas/yr north for 24 years: 2.4", the motion dropped once applied.
  const TransitComparisonStars moved = withPosition.atEpoch(2024.0);
  EXPECT_NEAR(*moved.hostDecDeg, 2.0 + 2.4 / 3600.0, 1e-7);
  EXPECT_EQ(moved.hostMotion, std::nullopt);
  // Since the motion is gone after the first move, asking for a later epoch cannot shift the star
  // a second time.
  EXPECT_EQ(moved.atEpoch(2050.0), moved);
}

// ---- The decision -----------------------------------------------------------------------

TEST(TransitDecision, TheTenReasonsInStepOrder) {
  // The cases below spoil this exportable reservation or its settings to reach a given step. The
  // order of the checks matters because only the first failing one is reported.
  const Reservation ok = transit();
  EXPECT_TRUE(decide(ok).exported);
  // An exported window yields a marker text, so a case that should have been refused fails with a
  // readable difference and not with an empty reason.
  const auto reason = [](const TransitWindow& w) { return w.exported ? std::string("(exported)") : w.reason; };

  // 1: no settings at all, even for a reservation that is not a transit.
  Reservation visit = ok;
  // This input fails both step 1 and step 3; getting the text of step 1 shows that the earlier one
  // wins.
  visit.kind = "visit";
  EXPECT_EQ(reason(decide(visit, std::nullopt)),
            "the rig's NINA plugin did not say it runs transits (an older plugin, or not set on the Imaging System "
            "page)");
  // 2
  EXPECT_EQ(reason(transitDecision(windowOf(ok), "a reservation", nullptr, plainSession(), settings(), rig())),
            "its reservation is not among this plan's walls");
  // 3
  Reservation otherCase = ok;
  // The kind is compared with its case, so "Transit" does not count as "transit".
  otherCase.kind = "Transit";
  EXPECT_EQ(reason(decide(otherCase)), "it is not a transit reservation");
  Reservation hostless = ok;
  // decide() asks this reservation for its host label before the decision is made, so hostLabel()
  // has to cope with a null host too.
  hostless.host = nullptr;
  EXPECT_EQ(reason(decide(hostless)), "it is not a transit reservation");
  // 4: a comet host is known by its target id among the session's motions.
  ImagingSession::Fields f = night::fields();
  f.targets = {host()};
  f.motions = {night::still(host())};
  EXPECT_EQ(reason(decide(ok, settings(), rig(), ImagingSession(f))),
            "its host is a comet or asteroid, and only a fixed host is exported as a transit");
  // Same star and same session, but without a target id there is nothing to look up among the
  // motions, so the host is taken as fixed and the window is exported.
  Reservation idless = ok;
  idless.host = std::make_shared<const Target>(Target{.dso = host()->dso, .displayName = "Host 1"});
  EXPECT_TRUE(decide(idless, settings(), rig(), ImagingSession(f)).exported);
  // 5
  EXPECT_EQ(reason(decide(ok, settings(), {{"Ha", FilterRole::NARROWBAND, std::nullopt}})),
            "no filter: add a photometric R, or a Luminance-role clear filter, to this rig");
  // 6: matched lower-cased, reported as the reservation writes it.
  Reservation named = ok;
  named.filterName = "r";
  EXPECT_TRUE(decide(named).exported);
  named.filterName = "Sloan z'";
  EXPECT_EQ(reason(decide(named)), "its filter \"Sloan z'\" is not in this config's filter list");
  // 7
  EXPECT_EQ(reason(decide(ok, TransitExport{})), "no dark set: choose one on the System page");
  // 8
  TransitExport incomplete = settings();
  incomplete.darkSet->temperatureC.reset();
  EXPECT_EQ(reason(decide(ok, incomplete)), "the dark set has no temperature: complete it on the System page");
  // The rig's own set is complete here. The refusal comes from the recorded set, which replaces
  // it, and the text sends the user to the reservation instead of the System page.
  Reservation recorded = ok;
  recorded.darkSet = incomplete.darkSet;
  EXPECT_EQ(reason(decide(recorded)),
            "its recorded dark set has no temperature: Edit it and press Use the rig's current dark set");
  // 9: the recorded wording only when the rig's own set matches its binning.
  Reservation binned = ok;
  // Only the reservation asks for 2×2, while the darks still come from the rig and count as 1×1,
  // so the rig's wording applies.
  binned.binning = 2;
  EXPECT_EQ(reason(decide(binned)),
            "the dark set's darks are 1\u00d71 but this rig shoots transits at 2\u00d72: choose 2\u00d72 darks on the "
            "System page");
  // The darks now come from the reservation itself, so the same 1×1 against 2×2 conflict gets the
  // recorded wording.
  binned.darkSet = completeDarkSet();
  EXPECT_THAT(reason(decide(binned)), HasSubstr("its recorded dark set's darks are 1\u00d71 but it is shot at"));
  // 10: only an explicit false.
  EXPECT_EQ(reason(decide(ok, settings().withImporterCools(false))),
            "the rig's NINA plugin did not say it can cool the camera to the dark set's temperature (an older "
            "plugin)");
  EXPECT_TRUE(decide(ok, settings().withImporterCools(true)).exported);
}

TEST(TransitDecision, SeedAgainstTheLadder) {
  struct Case {
    std::optional<std::int32_t> asked;
    std::optional<std::int32_t> seed;
    bool dropped;
    std::int32_t loop;
  };
  // The ladder is 30, 60. Asking for 45 is not on it, so the seed is dropped and the loop starts
  // at 30, the lowest rung; asking for 60 keeps it. Zero is treated like no request, so it leaves
  // no seed but is not reported as dropped.
  for (const Case& c : {Case{45, std::nullopt, true, 30}, Case{60, 60, false, 60}, Case{0, std::nullopt, false, 30},
                        Case{std::nullopt, std::nullopt, false, 30}}) {
    Reservation r = transit();
    r.exposureSeconds = c.asked;
    const TransitWindowExported e = exported(r);
    EXPECT_EQ(e.ladder, (std::vector<std::int32_t>{30, 60}));
    EXPECT_EQ(e.seedExposureSeconds, c.seed) << c.asked.value_or(-1);
    EXPECT_EQ(e.seedDropped, c.dropped) << c.asked.value_or(-1);
    EXPECT_EQ(e.loopExposureSeconds, c.loop) << c.asked.value_or(-1);
  }
}

TEST(TransitDecision, AutofocusLeadFromTheCriteria) {
  // The lead is the autofocus time in seconds with a floor of 600: 2.5 min is 150 s and becomes
  // 600, while 12.01 min is 720.6 s and becomes 721. NaN, negative and infinite times fall back to
  // 600, and a finite but huge time stops at the largest 64-bit value.
  for (const auto& [minutes, lead] : std::vector<std::pair<double, std::int64_t>>{
           {2.5, 600}, {12.01, 721}, {NaN, 600}, {-3.0, 600}, {Inf, 600}, {1e300, MAX}}) {
    ImagingSession::Fields f = night::fields();
    f.criteria.autofocusMinutes = minutes;
    EXPECT_EQ(exported(transit(), settings(), ImagingSession(f)).autofocusLeadSec, lead) << minutes;
  }
}

TEST(TransitDecision, ProtectedSpanAndAutofocusHold) {
  Reservation r = transit();
  r.ephemerisUncertaintySec = 121;
  TransitWindowExported e = exported(r);
  // The margin is twice the uncertainty on each side: 2 × 121 = 242 s.
  EXPECT_EQ(e.protectedSpan(), (TwilightRange{night::at(21, 45) - 242, night::at(23, 20) + 242}));

  // Padded by 2700 s before ingress and 2100 s after egress with an 1800 s baseline: 300 s.
  r.ephemerisUncertaintySec.reset();
  // Taking the baseline off each padding leaves 2700 - 1800 = 900 s before and 2100 - 1800 = 300 s
  // after. The smaller one is used on both sides, so the span runs from 21:40 to 23:25.
  r.startEpochSec = night::at(21, 45) - 2700;
  r.endEpochSec = night::at(23, 20) + 2100;
  e = exported(r);
  EXPECT_EQ(e.protectedSpan(), (TwilightRange{night::at(21, 40), night::at(23, 25)}));

  // A span 500 s into the window with a 600 s lead: held from the reserved start.
  r = transit();
  r.predictedIngressEpochSec = r.startEpochSec + 500;
  e = exported(r);
  EXPECT_EQ(e.protectedSpan()->first, r.startEpochSec + 500);
  // Start + 500 - 600 would lie 100 s before the reservation, so the hold is clamped to its start.
  // Nothing is then left for a start autofocus, while the protected span itself still begins at
  // start + 500.
  EXPECT_EQ(e.autofocusHeldFromEpochSec(), r.startEpochSec);
  EXPECT_TRUE(e.noTimeForStartAutofocus());

  // An egress that is not after the ingress gives no span at all, and without a span there is no
  // hold either.
  r.predictedEgressEpochSec = r.predictedIngressEpochSec;
  EXPECT_EQ(exported(r).protectedSpan(), std::nullopt);
  EXPECT_EQ(exported(r).autofocusHeldFromEpochSec(), std::nullopt);
}

// A saturated uncertainty or an absurd autofocus time must not wrap into a span or a hold
// somewhere else: they clamp to the reservation's window.
TEST(TransitDecision, HugeMarginsAndLeadsSaturateInsteadOfWrapping) {
  Reservation r = transit();
  // Doubling this value for the margin would overflow, so the margin has to saturate before it is
  // added to or taken from the times.
  r.ephemerisUncertaintySec = MAX;
  ImagingSession::Fields f = night::fields();
  f.criteria.autofocusMinutes = 1e300;
  TransitWindowExported e = exported(r, settings(), ImagingSession(f));
  EXPECT_EQ(e.protectedSpan(), (TwilightRange{r.startEpochSec, r.endEpochSec}));
  EXPECT_EQ(e.autofocusHeldFromEpochSec(), r.startEpochSec);
  EXPECT_TRUE(e.noTimeForStartAutofocus());

  r.ephemerisUncertaintySec.reset();
  // With no uncertainty stored, the margin comes from padding minus baseline. The padding is 2400
  // s and 1200 s here, and taking the lowest 64-bit value from either goes past the largest one.
  r.baselineSec = std::numeric_limits<std::int64_t>::min();
  e = exported(r);
  EXPECT_EQ(e.protectedSpan(), (TwilightRange{r.startEpochSec, r.endEpochSec}));
}

// ---- The night's windows ------------------------------------------------------------------

ImagingSession::Fields walledFields(std::vector<Reservation> reservations) {
  ImagingSession::Fields f = night::fields();
  f.targets = {host()};
  f.reservations = std::move(reservations);
  return f;
}

// The slew ends exactly where the reserved slot begins, so the block as a whole starts 120 s
// before the reservation. That makes its bounds differ from the wall on purpose.
Schedule reservedSchedule(const TargetRef& target, std::int64_t start, std::int64_t end) {
  return Schedule{{ScheduleSlot{.type = SlotType::SLEW, .target = target, .startEpochSec = start - 120, .durationSeconds = 120},
                   ScheduleSlot{.type = SlotType::RESERVED,
                                .target = target,
                                .startEpochSec = start,
                                .durationSeconds = static_cast<std::int32_t>(end - start)}}};
}

TEST(TransitWindows, WallsMatchOnExactBoundsAndLabelTheRest) {
  const Reservation r = transit();
  const ImagingSession session(walledFields({r}));
  ASSERT_EQ(session.reservationWalls().walls.size(), 1u);
  const TwilightRange nightRange = night::darkness();

  // The wall runs from the reservation's start: a window without the slew matches it.
  const Schedule exact = {{ScheduleSlot{.type = SlotType::RESERVED,
                                        .target = host(),
                                        .startEpochSec = r.startEpochSec,
                                        .durationSeconds = static_cast<std::int32_t>(r.endEpochSec - r.startEpochSec)}}};
  std::vector<TransitWindow> windows = transitWindows(exact, session, nightRange, settings(), rig());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].exported) << windows[0].reason;
  EXPECT_EQ(windows[0].window, (TwilightRange{r.startEpochSec, r.endEpochSec}));

  // With the slew in front the bounds differ: no wall, labelled by the reserved slot's target.
  windows = transitWindows(reservedSchedule(host(), r.startEpochSec, r.endEpochSec), session, nightRange, settings(),
                           rig());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(windows[0].exported);
  EXPECT_EQ(windows[0].hostLabel, "Host 1");
  EXPECT_EQ(windows[0].reason, "its reservation is not among this plan's walls");
  // The reported start is that of the whole block, slew included, hence 120 s before the
  // reservation's own start.
  EXPECT_EQ(windows[0].reservedStartEpochSec, r.startEpochSec - 120);

  // With neither a wall nor a target on the slot there is no name to show, so the label falls back
  // to a general phrase.
  const Schedule targetless = {{ScheduleSlot{.type = SlotType::RESERVED, .startEpochSec = night::at(25), .durationSeconds = 600}}};
  windows = transitWindows(targetless, session, nightRange, settings(), rig());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].hostLabel, "a reservation");
  EXPECT_EQ(windows[0].reason, "its reservation is not among this plan's walls");

  EXPECT_TRUE(transitWindows(Schedule{}, session, nightRange, settings(), rig()).empty());
}

// ---- The container ----------------------------------------------------------------------

std::vector<std::string> types(const Value& container) {
  // Reduces each item's "$type" to its bare class name: the part after the last dot before the
  // comma, so "A.B.CoolCamera, Lib" gives "CoolCamera". The container must have an Items list and
  // each item a "$type", since the pointers are followed unchecked.
  std::vector<std::string> out;
  for (const Value& item : container.find("Items")->find("$values")->items()) {
    const std::string t = item.find("$type")->text();
    out.push_back(t.substr(0, t.find(',')).substr(t.rfind('.', t.find(',')) + 1));
  }
  return out;
}

// The root's second item: the first holds NINA until the reserved start.
const Value& transitContainerOf(const Value& sequence) { return sequence.find("Items")->find("$values")->items()[1]; }

// Searches by name because optional items such as SetReadoutMode and RunAutofocus shift the
// position of this container. The result refers into the given document, which must outlive it.
const Value& innerOf(const Value& container) {
  for (const Value& item : container.find("Items")->find("$values")->items()) {
    const Value* name = item.find("Name");
    if (name && name->isString() && name->text() == "Transit") return item;
  }
  throw std::logic_error("no inner container");
}
// The inner container holds the step that picks the exposure first and the exposure loop second;
// this helper and the next rely on that order.
const Value& pickOf(const Value& container) { return innerOf(container).find("Items")->find("$values")->items()[0]; }
const Value& loopOf(const Value& container) { return innerOf(container).find("Items")->find("$values")->items()[1]; }

Reservation goldenReservation() {
  // The id must stay the same as the key in goldenSettings(), or the comparison stars would not
  // belong to this reservation.
  Reservation r = transit("res-golden");
  r.defocusSteps = 250;
  r.exposureSeconds = 60;
  return r;
}

TransitExport goldenSettings() {
  // A limit of 120 s lies above both rungs, 30 and 60, so it appears in the settings without
  // removing an exposure, and the reservation's 60 s seed remains usable.
  TransitExport e = settings();
  e.darkSet->readoutMode = 2;
  e.maxExposureSec = 120;
  // Comparison stars are keyed by reservation id. The record has no host position, the case that
  // hostStarOf fills in from the target.
  e.comparisons["res-golden"] =
      TransitComparisonStars{std::nullopt, std::nullopt, 10.25, {{"C1", 294.0, 75.2, 10.5}, {"comparison", 295.1, 74.8, 11.0}},
                             std::nullopt};
  return e;
}

// The file text is compared whole, so a change in property order, ids or number format fails as
// well as a change of content.
TEST(TransitContainer, GoldenStandAloneSequence) {
  const Value doc = buildTransitSequence(exported(goldenReservation(), goldenSettings()), plainSession());
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  const std::string text = planFileText(doc);
  const std::string expected = vesperline::testing::readFixture("export/transit-sequence.json");
  if (text != expected) {
    const auto out = std::filesystem::temp_directory_path() / "actual-transit-sequence.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the failure names it. Binary mode keeps the line endings as they are, so the file can
    // be compared with the fixture directly.
    std::ofstream(out, std::ios::binary) << text;
    ADD_FAILURE() << "the sequence differs from tests/fixtures/export/transit-sequence.json; this run's is in " << out;
  }
}

TEST(TransitContainer, Variants) {
  // Each variant built here goes through exported() and the structure check first, so the
  // positional lookups that follow work on a sequence known to be well formed.
  const auto sequence = [](const Reservation& r, const TransitExport& e) {
    const Value doc = buildTransitSequence(exported(r, e), plainSession());
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
    return doc;
  };
  // No readout mode: no SetReadoutMode at all, not even the reset.
  Value doc = sequence(transit(), settings());
  EXPECT_THAT(types(transitContainerOf(doc)), ElementsAre("WaitForTime", "CoolCamera", "CenterAndRotate", "SwitchFilter",
                                                          "RunAutofocus", "StartGuiding", "SequentialContainer",
                                                          "CoolCamera"));
  EXPECT_THAT(types(doc), ElementsAre("WaitForTime", "DeepSkyObjectContainer"));
  // The root waits for the reserved start, the instant the container's own wait names.
  const Value& rootWait = doc.find("Items")->find("$values")->items()[0];
  EXPECT_EQ(rootWait.find("VesperlineUntilUtc")->text(), "2024-01-15T21:05:00Z");
  EXPECT_EQ(rootWait.find("Parent")->find("$ref")->text(), "1");
  EXPECT_EQ(transitContainerOf(doc).find("Items")->find("$values")->items()[0].find("VesperlineUntilUtc")->text(),
            "2024-01-15T21:05:00Z");
  EXPECT_EQ(transitContainerOf(doc).find("VesperlineIngressEarliestUtc")->text(), "2024-01-15T21:45:00Z");
  EXPECT_EQ(transitContainerOf(doc).find("VesperlineAutofocusLeadSec")->text(), "600");
  EXPECT_EQ(pickOf(transitContainerOf(doc)).find("HostTargetId")->text(), "host-1");

  // Readout mode 2: set before the filter and reset after the container.
  TransitExport withMode = settings();
  withMode.darkSet->readoutMode = 2;
  // Replacing doc discards the tree that rootWait refers into, so rootWait must not be read after
  // this.
  doc = sequence(transit(), withMode);
  EXPECT_THAT(types(doc), ElementsAre("WaitForTime", "DeepSkyObjectContainer", "SetReadoutMode"));
  // Index 3 is where SwitchFilter stood without a readout mode; the new item pushes the filter and
  // the items after it back by one.
  EXPECT_THAT(types(transitContainerOf(doc))[3], "SetReadoutMode");

  // No ingress or egress: autofocus is run, the span properties are not written.
  Reservation open = transit();
  // One missing end is enough to lose the span, even though the egress is still stored.
  open.predictedIngressEpochSec.reset();
  doc = sequence(open, settings());
  EXPECT_THAT(types(transitContainerOf(doc)), ::testing::Contains("RunAutofocus"));
  EXPECT_EQ(transitContainerOf(doc).find("VesperlineIngressEarliestUtc"), nullptr);
  // An importer that does not hold the span: neither.
  doc = sequence(transit(), settings().withImporterHoldsAutofocusSpan(false));
  // Unlike the case of a missing ingress, RunAutofocus itself is left out here as well as the span
  // properties.
  EXPECT_THAT(types(transitContainerOf(doc)), ::testing::Not(::testing::Contains("RunAutofocus")));
  EXPECT_EQ(transitContainerOf(doc).find("VesperlineEgressLatestUtc"), nullptr);

  // A host without target id.
  Reservation idless = transit();
  idless.host = std::make_shared<const Target>(Target{.dso = host()->dso, .displayName = "Host 1"});
  doc = sequence(idless, settings());
  // A missing id leaves the property out instead of writing an empty one.
  EXPECT_EQ(pickOf(transitContainerOf(doc)).find("HostTargetId"), nullptr);
  EXPECT_EQ(transitContainerOf(doc).find("VesperlineTargetId"), nullptr);

  // A window to 23:59:59 names the loop by its minute; one under 600 s ends its setup with it.
  Reservation late = transit();
  // This window lasts 299 s. The setup normally ends 600 s after the start, as in 21:05 to 21:15
  // below, but is cut off at the window's end, here 23:59:59. The ingress is cleared because 21:45
  // lies outside the moved window.
  late.startEpochSec = night::at(23, 55);
  late.endEpochSec = night::at(23, 59, 59);
  late.predictedIngressEpochSec.reset();
  doc = sequence(late, settings());
  EXPECT_EQ(loopOf(transitContainerOf(doc)).find("Name")->text(), "Transit exposures until 23:59 UTC");
  EXPECT_EQ(pickOf(transitContainerOf(doc)).find("SetupEndsUtc")->text(), "2024-01-15T23:59:59Z");
  EXPECT_EQ(pickOf(transitContainerOf(sequence(transit(), settings()))).find("SetupEndsUtc")->text(),
            "2024-01-15T21:15:00Z");
}

TEST(TransitContainer, AWaitAcrossAChangeOfTheClocksGoesInSteps) {
  // The night of 2024-03-30 at the test site in London's zone, whose clocks go forward at
  // 01:00 UTC (02:00 BST); a transit reserved from 01:30 to 03:00 UTC.
  constexpr std::int64_t CHANGE = 1711846800;  // 2024-03-31T01:00:00Z
  const auto at = [](const char* zone) {
    Location site = night::SITE;
    site.timezoneId = zone;
    return ImagingSession(night::fields()).with([&](ImagingSession::Fields& f) {
      f.location = site;
      // The date has to be set before the next line, which reads it, and the twilight range has to
      // be computed again because it depends on both the date and the site.
      f.nightDate = text::LocalDate{2024, 3, 30};
      f.twilightRanges = {NightCalculator::twilightRange(f.nightDate, site, TwilightType::ASTRONOMICAL)};
    });
  };
  const ImagingSession london = at("Europe/London");
  const ImagingSession summer = at("+01:00");  // the same night without the change
  Reservation r = night::reservation("res-dst", "transit", host(), CHANGE + 1800, CHANGE + 7200);
  r.predictedIngressEpochSec = CHANGE + 3000;
  r.predictedEgressEpochSec = CHANGE + 6000;
  r.ephemerisUncertaintySec = 0;

  // The stand-alone sequence: NINA may be started on the 30th after sunrise, so the root's
  // wait goes in steps; the container is reached at the reserved start, so its own wait is one.
  const Value doc = buildTransitSequence(exported(r, settings(), london), london);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  EXPECT_THAT(types(doc), ElementsAre("WaitForTime", "WaitForTimeSpan", "WaitForTime", "DeepSkyObjectContainer"));
  const std::vector<Value>& root = doc.find("Items")->find("$values")->items();
  // The first wait stops a minute before the change, the 120 s span then carries NINA across to
  // 01:01 UTC, and the last wait goes on to 01:30. A span is a duration, so the jump of the clock
  // does not affect it.
  EXPECT_EQ(root[0].find("VesperlineUntilUtc")->text(), "2024-03-31T00:59:00Z");
  EXPECT_EQ(root[0].find("Hours")->text() + ":" + root[0].find("Minutes")->text(), "0:59");
  EXPECT_EQ(root[1].find("Time")->text(), "120.0");
  EXPECT_EQ(root[2].find("VesperlineUntilUtc")->text(), "2024-03-31T01:30:00Z");
  EXPECT_THAT(types(root[3]), ::testing::Not(::testing::Contains("WaitForTimeSpan")));
  // With the stepped waits taken out, the document must equal the one for the fixed offset, so the
  // change of the clocks may alter the waiting and nothing else.
  EXPECT_EQ(testing::withoutClockSteps(doc),
            testing::withoutClockSteps(buildTransitSequence(exported(r, settings(), summer), summer)));

  // In a night's sequence, a container NINA may reach before the change (no wait in the root
  // before it) waits in steps itself; one reached after it, in one.
  const TransitWindowExported w = exported(r, settings(), london);
  const Zone zone = zoneId(london.location());
  // A container reachable from 00:00 UTC still has the 01:00 change ahead of its 01:30 start, so a
  // span follows its first wait. One reachable from 01:01 is already past the change and waits
  // once.
  for (const auto& [reachableFrom, steps] : {std::pair{CHANGE - 3600, true}, std::pair{CHANGE + 60, false}}) {
    IdAllocator ids;
    const NinaReach reach{reachableFrom, reachableFrom};
    const Value container = buildTransitContainer(ids, w, london, ROOT_ID, zone, reach, nullptr, std::nullopt);
    const std::vector<std::string> items = types(container);
    EXPECT_EQ(items[1] == "WaitForTimeSpan", steps) << reachableFrom;
    // A separate allocator starts this container's ids afresh; sharing one would carry on
    // numbering from the first container and give the two different ids.
    IdAllocator plainIds;
    const Value plain = buildTransitContainer(plainIds, exported(r, settings(), summer), summer, ROOT_ID,
                                              zoneId(summer.location()), reach, nullptr, std::nullopt);
    EXPECT_EQ(testing::withoutClockSteps(container), testing::withoutClockSteps(plain)) << reachableFrom;
  }
}

// ---- The note ---------------------------------------------------------------------------

TEST(TransitNote, TheExampleAndEachClause) {
  TransitWindowExported e = exported(transit());
  // The pause starts at 21:35 because the 600 s lead comes off the 21:45 ingress, and it ends at
  // the 23:20 egress.
  EXPECT_EQ(exportedTransitNote(e),
            "Host 1 reserved 21:05\u201323:40 UTC: exported as a transit \u2014 R (default filter), gain 100, offset 30, "
            "cooled to -10 \u00b0C; autofocus paused 21:35\u201323:20 UTC");

  const std::string head = "Host 1 reserved 21:05\u201323:40 UTC: exported as a transit \u2014 ";
  // A gain of 0 is a real value and is printed, while an offset of -1 is left out. Binning appears
  // once it is above 1×1.
  e.gain = 0;
  e.offset = -1;
  e.binning = 3;
  e.readoutMode = 4;
  e.defaultFilter = false;
  EXPECT_THAT(exportedTransitNote(e), HasSubstr(head + "R, 3\u00d73, gain 0, readout mode 4, cooled to -10 \u00b0C;"));

  Reservation r = transit();
  r.startEpochSec = night::at(21, 0);  // before the window's first second
  r.defocusSteps = -150;
  r.exposureSeconds = 45;
  // Each setting here sets off one clause: 2.0 is above the allowed ceiling, so 70 % is used; both
  // rungs, 30 and 60, exceed the 10 s limit, so the limit is skipped; and the 45 s request is not
  // on the ladder, so the loop starts at 30 s.
  TransitExport odd = settings();
  odd.peakCeilingFraction = 2.0;
  odd.maxExposureSec = 10;
  odd.exposureFinder = "exoplanets";
  const Reservation windowed = r;
  // Calls transitDecision directly because decide() would use the reservation's own bounds. Here
  // the window opens at 21:05, five minutes after the reservation, while the note still prints the
  // reserved 21:00.
  TransitWindowExported many = [&] {
    const TransitWindow w =
        transitDecision({night::at(21, 5), r.endEpochSec}, r.hostLabel(), &windowed, plainSession(), odd, rig());
    return *w.detail;
  }();
  EXPECT_EQ(exportedTransitNote(many),
            "Host 1 reserved 21:00\u201323:40 UTC: exported as a transit \u2014 R (default filter), gain 100, offset 30, "
            "cooled to -10 \u00b0C; window already open; defocused -150 steps; autofocus paused throughout; its 45 s is "
            "not in the dark set, so it starts at 30 s; every dark-set exposure is over the 10 s limit, so it is "
            "skipped; invalid peak ceiling, so 70 % is used; ExoPlanets picks the exposure if the plugin supports it");
  // The flag has three states with three wordings: unset above, where support is unknown, then
  // true, then false, which names the fallback finder.
  odd.importerBuildsExoPlanets = true;
  EXPECT_THAT(exportedTransitNote(exported(r, odd)), HasSubstr("; ExoPlanets picks the exposure where it can"));
  odd.importerBuildsExoPlanets = false;
  EXPECT_THAT(exportedTransitNote(exported(r, odd)),
              ::testing::EndsWith("; Pick transit exposure, not ExoPlanets (an older plugin)"));
  odd.exposureFinder = "magic";
  EXPECT_THAT(exportedTransitNote(exported(r, odd)),
              ::testing::EndsWith("; Pick transit exposure, not the unknown finder \"magic\""));

  Reservation recorded = transit();
  recorded.darkSet = completeDarkSet();
  // Only the gain differs from the rig's set, 200 against 100, and that is enough for the clause
  // about the recorded set.
  recorded.darkSet->gain = 200;
  EXPECT_THAT(exportedTransitNote(exported(recorded)), ::testing::EndsWith("; uses its recorded dark set"));
  EXPECT_THAT(exportedTransitNote(exported(transit(), settings().withImporterHoldsAutofocusSpan(false))),
              ::testing::EndsWith("; your sequence's triggers still fire in the window"));
  Reservation noSpan = transit();
  noSpan.predictedEgressEpochSec.reset();
  EXPECT_THAT(exportedTransitNote(exported(noSpan)),
              ::testing::EndsWith("; autofocus paused throughout (no ingress or egress stored)"));
  Reservation early = transit();
  // Ingress is 500 s after the start and the lead is 600 s, so the pause begins at the reserved
  // 21:05 and no start autofocus fits in.
  early.predictedIngressEpochSec = early.startEpochSec + 500;
  EXPECT_THAT(exportedTransitNote(exported(early)),
              ::testing::EndsWith("; no start autofocus (no time before ingress); autofocus paused 21:05\u201323:20 UTC"));
  TransitExport tight = settings();
  tight.maxExposureSec = 10;
  // The 5 s rung is within the 10 s limit, so the limit can be met and the note does not mention
  // it.
  tight.darkSet->exposures = {5, 30};
  EXPECT_THAT(exportedTransitNote(exported(transit(), tight)), ::testing::Not(HasSubstr("limit")));
}

// ---- Capabilities -----------------------------------------------------------------------

TEST(PluginCapabilityOverlay, FlagsFollowTheDeclaredIds) {
  MovingExport moving;
  // This describes the installation and not the plugin's abilities, so the overlay leaves it
  // alone. importerBuildsOrbitals is a declared ability, and its stored true is overwritten when
  // the plugin does not list it.
  moving.orbitalsInstalled = true;
  moving.importerBuildsOrbitals = true;
  CapabilityOverlay none = overlayPluginCapabilities({}, settings(), moving);
  // Without the transit id the settings are withdrawn altogether, and a decision given no settings
  // stops at its first reason.
  EXPECT_EQ(none.transit, std::nullopt);
  EXPECT_FALSE(none.moving.importerBuildsOrbitals);
  EXPECT_EQ(none.moving.importerBuildsReservedVisit, false);
  EXPECT_TRUE(none.moving.orbitalsInstalled);

  const CapabilityOverlay all = overlayPluginCapabilities(PluginCapabilities::known(), settings(), moving);
  // A fatal check is needed, since the lines below dereference the optional.
  ASSERT_TRUE(all.transit);
  EXPECT_EQ(all.transit->importerBuildsExoPlanets, true);
  EXPECT_EQ(all.transit->importerCools, true);
  EXPECT_TRUE(all.transit->importerHoldsAutofocusSpan);
  EXPECT_TRUE(all.moving.importerBuildsOrbitals && all.moving.orbitalsEveryTarget && all.moving.importerOffsetsOrbitals);
  EXPECT_EQ(all.moving.importerBuildsReservedVisit, true);

  const CapabilityOverlay some = overlayPluginCapabilities({"transit"}, settings(), moving);
  ASSERT_TRUE(some.transit);
  EXPECT_EQ(some.transit->importerBuildsExoPlanets, false);
  // A plugin that lists its abilities without this one yields a stored false and not an empty
  // value, and a stored false is what makes the decision refuse at step 10.
  EXPECT_EQ(some.transit->importerCools, false);
  EXPECT_FALSE(some.transit->importerHoldsAutofocusSpan);
}

}  // namespace
}  // namespace vesperline::exporter
