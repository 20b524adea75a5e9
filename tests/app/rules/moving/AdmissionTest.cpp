#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/rules/moving/MovingTargets.h"
#include "app/rules/moving/MovingTesting.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "model/SessionTesting.h"

namespace vesperline::MovingTargets {
namespace {

const Location SITE{50.0, 0.0, 0.0, std::nullopt};
const text::LocalDate FIRST{2024, 1, 15};

TwilightRange night(const text::LocalDate& date, const Location& site = SITE) {
  return NightCalculator::twilightRange(date, site, TwilightType::ASTRONOMICAL);
}

// An asteroid at about 2.5 AU whose elements' epoch is the UTC instant given.
std::shared_ptr<const OrbitalTrack> asteroidWithEpochAt(std::int64_t epochSec) {
  const double jd = 2440587.5 + static_cast<double>(epochSec) / 86400;
  return std::make_shared<const OrbitalTrack>(OrbitalElements{jd, 2.5, 0.1, 10, 80, 70, jd}, SITE);
}

// A track whose positions a test scripts; the orbit behind it is the one given, else
// elements fresh on the first night (every track has an orbit).
class ScriptedMotion final : public MotionModel {
 public:
  explicit ScriptedMotion(std::function<SkyPosition(std::int64_t)> at, std::shared_ptr<const OrbitalTrack> orbit = nullptr)
      : at_(std::move(at)), orbit_(orbit ? std::move(orbit) : asteroidWithEpochAt(night(FIRST).first)) {}
  SkyPosition positionAt(std::int64_t epochSec) const override { return at_(epochSec); }
  const OrbitalTrack& orbit() const override { return *orbit_; }
  bool equals(const MotionModel& other) const override { return &other == this; }
  std::size_t hash() const override { return 11; }

 private:
  std::function<SkyPosition(std::int64_t)> at_;
  std::shared_ptr<const OrbitalTrack> orbit_;
};

// Two points `stepDeg` apart in declination, visited in turn bin after bin from `start`.
std::function<SkyPosition(std::int64_t)> alternating(std::int64_t start, double stepDeg) {
  return [=](std::int64_t t) { return SkyPosition{10.0, ((t - start) / 300) % 2 == 0 ? 0.0 : stepDeg}; };
}

struct Moving {
  std::string id;
  MotionRef model;
};

// A session of 300-s bins over the given nights with one target per moving entry.
ImagingSession sessionOf(const std::vector<TwilightRange>& nights, std::vector<Moving> moving,
                         std::vector<TargetWindow> windows = {}, std::vector<Reservation> reservations = {}) {
  ImagingSession::Fields f = testing::fields();
  f.location = SITE;
  f.twilightRanges = nights;
  std::sort(moving.begin(), moving.end(), [](const Moving& a, const Moving& b) { return a.id < b.id; });
  for (const Moving& m : moving) {
    f.targets.push_back(testing::target("Body " + m.id, m.id));
    f.motions.push_back(MotionEntry{m.id, m.model});
  }
  f.targets.push_back(testing::target("NGC 7000"));
  f.windows = std::move(windows);
  f.reservations = std::move(reservations);
  return ImagingSession(std::move(f));
}

Admission admitPlain(const ImagingSession& s, std::optional<double> field) {
  return admit(s, field, {}, {}, std::nullopt, {});
}

TEST(Admission, WithoutMotionsNothingChanges) {
  const ImagingSession s = sessionOf({night(FIRST)}, {});
  const Admission a = admitPlain(s, 1.0);
  EXPECT_EQ(a.session, s);
  EXPECT_TRUE(a.refusalNoteById.empty() && a.positionNoteById.empty() && a.tailOffsetNotesById.empty());
}

TEST(Admission, SpeedLimitPerBin) {
  const TwilightRange n = night(FIRST);
  // 300-s bins and a 0.6 degree short side: 10 % per 20 minutes is 0.015 degree a bin.
  const ImagingSession fast = sessionOf({n}, {{"c", std::make_shared<ScriptedMotion>(alternating(n.first, 0.016))}});
  const Admission out = admitPlain(fast, 0.6);
  ASSERT_EQ(out.refusalNoteById.size(), 1u);
  EXPECT_EQ(out.refusalNoteById[0].second,
            "Body c moves too fast to plan: a numerical ephemeris is needed (it travels 58″ in one 5-minute bin; the "
            "limit is 54″, 10 % of the field's 36.0′ short side per 20 minutes).");
  EXPECT_EQ(out.session.targets().size(), 1u);
  EXPECT_TRUE(out.session.motions().empty());

  // A travel exactly at the limit is admitted; one a hair above it is not. The field is
  // tuned so that the limit is the very double the separation gives.
  const ImagingSession s = sessionOf({n}, {{"c", std::make_shared<ScriptedMotion>(alternating(n.first, 0.015))}});
  const double travel = angularSeparationDeg(10.0, 0.0, 10.0, 0.015);
  const auto limitOf = [](double field) { return 0.1 * field * (300 / 1200.0); };
  double field = travel / 0.025;
  for (int i = 0; i < 200 && limitOf(field) != travel; ++i) {
    field = std::nextafter(field, limitOf(field) < travel ? 1.0 : 0.0);
  }
  ASSERT_EQ(limitOf(field), travel);
  EXPECT_TRUE(admitPlain(s, field).refusalNoteById.empty());
  double tighter = field;
  while (limitOf(tighter) >= travel) tighter = std::nextafter(tighter, 0.0);
  EXPECT_EQ(admitPlain(s, tighter).refusalNoteById.size(), 1u);

  // Without usable optics a 1 degree field is assumed: 0.025 degree a bin.
  for (std::optional<double> none : {std::optional<double>{}, std::optional<double>{0.0},
                                     std::optional<double>{-1.0}, std::optional<double>{INFINITY}}) {
    const Admission a = admitPlain(fast, none);
    EXPECT_TRUE(a.refusalNoteById.empty());
  }
  EXPECT_NE(admitPlain(sessionOf({n}, {{"c", std::make_shared<ScriptedMotion>(alternating(n.first, 0.03))}}),
                       std::nullopt)
                .refusalNoteById.at(0)
                .second.find("the limit is 1.5′, 10 % of a 1.0° field, assumed because the rig states no optics"),
            std::string::npos);
}

TEST(Admission, NoTravelCountedAcrossNights) {
  const TwilightRange n1 = night(FIRST);
  const TwilightRange n2 = night(FIRST.plusDays(1));
  // Still within each night, 40 degrees apart from one night to the next.
  const auto jump = [=](std::int64_t t) { return SkyPosition{10.0, t < n2.first ? 0.0 : 40.0}; };
  const ImagingSession s = sessionOf({n2, n1}, {{"c", std::make_shared<ScriptedMotion>(jump)}});
  EXPECT_TRUE(admitPlain(s, 0.6).refusalNoteById.empty());
}

TEST(Admission, TooFastBeforeTooOldAndNeverAgeJudged) {
  const TwilightRange n = night(FIRST);
  // "a" is only too old; "b" is too fast and too old: it gets the too-fast refusal alone,
  // and it comes first.
  const auto old = asteroidWithEpochAt(n.first - 400LL * 86400);
  const auto still = [](std::int64_t) { return SkyPosition{10.0, 0.0}; };
  const ImagingSession s = sessionOf({n}, {{"a", std::make_shared<ScriptedMotion>(still, old)},
                                           {"b", std::make_shared<ScriptedMotion>(alternating(n.first, 0.5), old)}});
  const Admission out = admitPlain(s, 0.6);
  ASSERT_EQ(out.refusalNoteById.size(), 2u);
  EXPECT_EQ(out.refusalNoteById[0].first, "b");
  EXPECT_NE(out.refusalNoteById[0].second.find("moves too fast"), std::string::npos);
  EXPECT_EQ(out.refusalNoteById[1].first, "a");
  EXPECT_NE(out.refusalNoteById[1].second.find("is left out of planning: its elements' epoch"), std::string::npos);
  EXPECT_EQ(out.leftOutIds(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(out.positionNoteById.empty());
}

TEST(Admission, TheFarthestNightDecidesAndWindowsChooseTheNights) {
  const TwilightRange n1 = night(FIRST);
  const TwilightRange n2 = night(FIRST.plusDays(11));
  const std::int64_t mid2 = midpointTowardZero(n2.first, n2.last);
  // 170.3 days on the first night, 181.3 on the second.
  const auto track = asteroidWithEpochAt(mid2 - static_cast<std::int64_t>(181.3 * 86400));
  const ImagingSession s = sessionOf({n1, n2}, {{"a", track}});
  const Admission out = admitPlain(s, 0.6);
  ASSERT_EQ(out.refusalNoteById.size(), 1u);
  EXPECT_EQ(out.refusalNoteById[0].second,
            "Body a is left out of planning: its elements' epoch (" + epochDateOf(track->elements().epochJdTdb) +
                ") is 181 days before the planned night, more than the 180 days its position is known to hold for, "
                "so it may be degrees off. Refresh it in the app to fetch elements that cover the planned night.");

  // Windowed to the first night only, it is judged there alone: bounded, and with no
  // optics it gets a position note.
  const ImagingSession first = sessionOf({n1, n2}, {{"a", track}}, {TargetWindow{"a", n1.first, n1.last}});
  const Admission kept = admitPlain(first, std::nullopt);
  EXPECT_TRUE(kept.refusalNoteById.empty());
  ASSERT_EQ(kept.positionNoteById.size(), 1u);
  EXPECT_NE(kept.positionNoteById[0].second.find("is 170 days before the planned night"), std::string::npos);
  EXPECT_NE(kept.positionNoteById[0].second.find("; the rig states no optics, so it is not judged against a field."),
            std::string::npos);
  // With a usable field and a bound well inside a tenth of it, no note at all.
  EXPECT_TRUE(admitPlain(first, 10.0).positionNoteById.empty());

  // Open on no planned night: no judged instant, so neither left out nor noted.
  const ImagingSession never =
      sessionOf({n1, n2}, {{"a", track}}, {TargetWindow{"a", n2.last + 86400, n2.last + 2 * 86400}});
  const Admission none = admitPlain(never, std::nullopt);
  EXPECT_TRUE(none.refusalNoteById.empty());
  EXPECT_TRUE(none.positionNoteById.empty());
  EXPECT_EQ(nightsInWindow(never, *never.targets()[0], {n1, n2}, 300).size(), 0u);
  EXPECT_EQ(nightsInWindow(s, *s.targets()[0], {n1, n2}, 300).size(), 2u);
}

TEST(Admission, JudgedInstantInsideOrOutsideTheFullNight) {
  const TwilightRange full = night(FIRST);
  const std::int64_t fullMid = midpointTowardZero(full.first, full.last);
  // A range cut inside the full night is judged at the full night's middle.
  EXPECT_EQ(judgedInstant({full.first + 1800, full.last - 3600}, SITE, TwilightType::ASTRONOMICAL), fullMid);
  // One reaching past the full night's end is judged at its own middle.
  const TwilightRange past{full.first + 1800, full.last + 600};
  EXPECT_EQ(judgedInstant(past, SITE, TwilightType::ASTRONOMICAL), midpointTowardZero(past.first, past.last));
  // Cut unevenly, as 20:00-04:00 inside 19:30-05:30 is (judged at 00:30, not at 00:00).
  const TwilightRange range{full.first + 1800, full.last - 5400};
  const std::int64_t judged = judgedInstant(range, SITE, TwilightType::ASTRONOMICAL);
  EXPECT_EQ(judged, fullMid);
  EXPECT_EQ(judged - midpointTowardZero(range.first, range.last), 1800);
  // The reference instant: the night's dusk.
  EXPECT_EQ(referenceEpochSec(FIRST, SITE, TwilightType::ASTRONOMICAL), full.first);
}

TEST(Admission, HostsOfLeftOutTargetsAreRefused) {
  const TwilightRange n = night(FIRST);
  const ImagingSession base = sessionOf({n}, {{"c", std::make_shared<ScriptedMotion>(alternating(n.first, 1.0))}});
  const TargetRef comet = base.targets()[0];
  Reservation r{.id = "r1", .kind = "transit", .targetId = "c", .host = comet};
  r.startEpochSec = n.first + 3600;
  r.endEpochSec = n.first + 7200;
  const ImagingSession s = base.with([&](ImagingSession::Fields& f) {
    f.reservations = {r};
    f.windows = {TargetWindow{"c", n.first, n.last}};
  });
  const Admission out = admitPlain(s, 0.6);
  ASSERT_EQ(out.refusalNoteById.size(), 1u);
  const std::string note = out.refusalNoteById[0].second;
  ASSERT_EQ(out.session.reservations().size(), 1u);
  const Reservation& kept = out.session.reservations()[0];
  EXPECT_EQ(kept.host, nullptr);
  EXPECT_EQ(kept.hostRefusal, note.substr(0, note.size() - 1));
  EXPECT_EQ(kept.hostName, "Body c");
  EXPECT_EQ(kept.startEpochSec, r.startEpochSec);
  EXPECT_EQ(kept.endEpochSec, r.endEpochSec);
  EXPECT_EQ(kept.kind, "transit");
  EXPECT_TRUE(out.session.windows().empty());
  ASSERT_EQ(out.session.reservationWalls().verdicts.size(), 1u);
  EXPECT_EQ(out.session.reservationWalls().verdicts[0].problemId, "host-refused");

  // A host that is not among the session's targets is still judged through its reservation.
  const ImagingSession hostOnly = s.with([&](ImagingSession::Fields& f) { f.targets.erase(f.targets.begin()); });
  EXPECT_EQ(admitPlain(hostOnly, 0.6).refusalNoteById.size(), 1u);
}

TEST(Admission, NoteSelections) {
  const TwilightRange n = night(FIRST);
  const std::int64_t mid = midpointTowardZero(n.first, n.last);
  const auto fresh = asteroidWithEpochAt(mid - 3 * 86400);
  const auto old = asteroidWithEpochAt(mid - 300LL * 86400);
  const ImagingSession s = sessionOf({n}, {{"a", fresh}, {"b", old}, {"c", fresh}});
  const Admission a = admitPlain(s, std::nullopt);
  ASSERT_EQ(a.refusalNoteById.size(), 1u);
  ASSERT_EQ(a.positionNoteById.size(), 2u);
  const std::vector<std::string> all = a.notesExcluding({});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], a.refusalNoteById[0].second);
  EXPECT_EQ(all[1], a.positionNoteById[0].second);
  EXPECT_EQ(a.notesExcluding({"b", "c"}), std::vector<std::string>{a.positionNoteById[0].second});
  EXPECT_TRUE(a.notesNotIn(a, {}).empty());
  const Admission narrower = admitPlain(sessionOf({n}, {{"a", fresh}}), std::nullopt);
  EXPECT_EQ(a.notesNotIn(narrower, {"c"}), std::vector<std::string>{a.refusalNoteById[0].second});

  const std::vector<std::string> notes =
      planningNotes({"X is left out of planning: one.", "Y is left out of planning: two."},
                    {"Y is left out of planning: two.", "Z host.", "Z host."}, a, {"a", "c"});
  EXPECT_EQ(notes, (std::vector<std::string>{"X is left out of planning: one.", "Y is left out of planning: two.",
                                             "Z host.", a.refusalNoteById[0].second}));
}

TEST(Admission, TailOffsetNotes) {
  const TwilightRange n = night(FIRST);
  const std::int64_t mid = midpointTowardZero(n.first, n.last);
  const auto base = asteroidWithEpochAt(mid);
  const MotionRef framed = std::make_shared<const TailOffsetTrack>(*base, 600.0, 0.0);
  const ImagingSession s = sessionOf({n}, {{"a", framed}, {"b", base}, {"c", base}});
  const std::vector<std::pair<std::string, TailOffsetConfig>> active{{"a", TailOffsetConfig{600.0, 0.0}},
                                                                     {"b", TailOffsetConfig{600.0, std::nan("")}}};
  const Admission out = admit(s, 10.0, {}, active, std::nullopt, {"c"});
  ASSERT_EQ(out.tailOffsetNotesById.size(), 3u);
  EXPECT_EQ(out.tailOffsetNotesById[0].second.at(0), tailOffsetNoOpticsNote("Body a", 600.0));
  EXPECT_EQ(out.tailOffsetNotesById[1].second, std::vector<std::string>{tailOffsetNotPlannedNote("Body b")});
  EXPECT_EQ(out.tailOffsetNotesById[2].second, std::vector<std::string>{tailOffsetNotAppliedNote("Body c")});

  // Optics whose half diagonal (about 5.6') is below the 10' offset.
  const NinaFraming::Optics small{1000, 800, 3.76, 1000.0};
  const Admission capped = admit(s, 10.0, {}, active, small, {});
  EXPECT_EQ(capped.tailOffsetNotesById[0].second.at(0).find("Body a: its frame offset, 10.0′ from the head, is more "
                                                            "than half the frame's diagonal ("),
            0u);

  // The night nearest the line of sight: 178.5 degrees (1.5 from 180) beats 3.0.
  EXPECT_EQ(lineOfSightNight({3.0, 178.5}), 1u);
  EXPECT_EQ(lineOfSightNight({178.5, 1.5}), 0u);  // the first of equals
  EXPECT_EQ(lineOfSightNight({5.0, 175.0, std::nullopt, 90.0}), std::nullopt);
  EXPECT_EQ(lineOfSightNight({std::nullopt, 4.9}), 1u);
}

TEST(Admission, CeresWithElementsTooOldForTheNight) {
  // The Horizons elements at 2020-Jan-01.0 TDB against the night of 2022-06-10 (about
  // 891 days on), at a desert site where the night is dark.
  const Location site{32.0, -110.0, 700.0, std::string("America/Phoenix")};
  MovingSpec ceres = moving_testing::spec("ceres", "Ceres",
                                          moving_testing::motionOf("asteroid", moving_testing::ceresMeanAnomalyForm()));
  const MovingPlan p = plan({ceres}, site);
  ImagingSession::Fields f = testing::fields();
  f.location = site;
  f.nightDate = text::LocalDate{2022, 6, 10};
  f.twilightRanges = {night(f.nightDate, site)};
  f.targets = {testing::target("Ceres", "ceres")};
  f.motions = p.motionsFor({std::string("ceres")});
  const Admission out = admitPlain(ImagingSession(std::move(f)), 0.6);
  ASSERT_EQ(out.refusalNoteById.size(), 1u);
  EXPECT_EQ(out.refusalNoteById[0].second,
            "Ceres is left out of planning: its elements' epoch (2020-01-01) is 892 days before the planned night, "
            "more than the 180 days its position is known to hold for, so it may be degrees off. Refresh it in the "
            "app to fetch elements that cover the planned night.");
  EXPECT_TRUE(out.session.targets().empty());
}

TEST(Admission, AbsurdEpochIsLeftOutAsTooOld) {
  // A typo in the epoch passes the orbit's checks; the days from it are counted without
  // overflow, its date is clamped, and the target is left out as too old.
  const std::pair<double, std::string> cases[] = {
      {1e15, "(9999-12-31) is "}, {1e300, "(9999-12-31) is "}, {-1e15, "(0000-01-01) is "}};
  for (const auto& [jd, date] : cases) {
    OrbitalElementsConfig el = moving_testing::ceresPerihelionForm();
    el.epochJdTdb = jd;
    const MovingPlan p = plan({moving_testing::spec("x", "Typo", moving_testing::motionOf("asteroid", el))}, SITE);
    ASSERT_FALSE(p.refusals[0]) << *p.refusals[0];
    ImagingSession::Fields f = testing::fields();
    f.location = SITE;
    f.twilightRanges = {night(FIRST)};
    f.targets = {testing::target("Typo", "x")};
    f.motions = p.motionsFor({std::string("x")});
    const Admission out = admitPlain(ImagingSession(std::move(f)), 0.6);
    ASSERT_EQ(out.refusalNoteById.size(), 1u) << jd;
    const std::string& note = out.refusalNoteById[0].second;
    EXPECT_EQ(note.find("Typo is left out of planning: its elements' epoch " + date), 0u) << note;
    EXPECT_NE(note.find(jd > 0 ? " days after the planned night" : " days before the planned night"),
              std::string::npos);
  }
}

TEST(Admission, DsoOfAMovingTarget) {
  MotionConfig m;
  m.kind = "comet";
  m.designation = "2P";
  const auto track = asteroidWithEpochAt(night(FIRST).first);
  const std::int64_t at = night(FIRST).first;
  const DeepSkyObject d = dso(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 9.5, std::nullopt, m, *track, at);
  EXPECT_EQ(d.catalog, "SBDB");
  EXPECT_EQ(d.id, 0);
  EXPECT_EQ(d.name, "2P");
  EXPECT_EQ(d.type, "comet");
  EXPECT_EQ(d.magnitude, 9.5);
  EXPECT_EQ(d.raDeg, track->positionAt(at).raDeg);
  EXPECT_EQ(d.decDeg, track->positionAt(at).decDeg);
  EXPECT_FALSE(d.simbadMainId || d.vMag || d.bMag);
  const DeepSkyObject named = dso("Encke", "MPC", 2, "Comet", std::nullopt, 3.0, MotionConfig{}, *track, at);
  EXPECT_EQ(named.catalog, "MPC");
  EXPECT_EQ(named.id, 2);
  EXPECT_EQ(named.name, "Encke");
  EXPECT_EQ(named.type, "Comet");
  EXPECT_EQ(dso(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, MotionConfig{},
                *track, at)
                .name,
            "Moving target");
}

}  // namespace
}  // namespace vesperline::MovingTargets
