#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "optimizer/BinInfo.h"
#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "testing/Walls.h"

// Small hand-made sessions, bins, walls and policies for the simulation tests.
namespace vesperline::optimizer::testing {

inline constexpr std::int64_t T0 = 1'700'000'000;  // a night start, well away from edge cases

inline FilterPlan plan(const std::string& filter, std::int32_t desiredSec, std::int32_t exposureSec,
                       std::int32_t ditherFrequency = 0) {
  return FilterPlan(FilterType(filter), desiredSec, exposureSec, 100, 10, ditherFrequency, 10, 0);
}

inline TargetRef target(const std::string& name, std::vector<FilterPlan> plans, std::int32_t minImagingMinutes = 0,
                        std::optional<std::string> mosaicId = std::nullopt,
                        std::optional<std::string> targetId = std::nullopt, double raDeg = 10.0, double decDeg = 40.0) {
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "G"},
      .filters = std::move(plans),
      .displayName = name,
      .minimumImagingTimeMinutes = minImagingMinutes,
      .mosaicId = std::move(mosaicId),
      .targetId = std::move(targetId)});
}

// Criteria with round overheads: slew 300 s, flip 300 s, dither 60 s, autofocus 120 s,
// bins of 300 s, every automatic autofocus off, one frame per filter run.
inline OptimizationCriteria criteria() {
  OptimizationCriteria c;
  c.timeBinMinutes = 5;
  c.slewCenterRotateMinutes = 5.0;
  c.meridianFlipMinutes = 5.0;
  c.ditherMinutes = 1.0;
  c.autofocusMinutes = 2.0;
  c.autofocusIntervalHours = 1.0;
  c.autofocusPeriodicEnabled = false;
  c.autofocusOnFilterChange = false;
  c.autofocusAfterSlew = false;
  c.minExposuresBeforeFilterChange = 1;
  return c;
}

// A hand-made session holding `walls` (throws unless it walls each exactly so).
inline std::shared_ptr<const ImagingSession> session(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                                                     OptimizationCriteria crit = criteria(),
                                                     std::set<std::string> unavailable = {},
                                                     const std::vector<ReservationWall>& walls = {}) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2023, 11, 14};
  f.location = Location{48.0, 11.0, 500.0, std::string("UTC")};
  f.targets = std::move(targets);
  f.criteria = std::move(crit);
  f.twilightRanges = std::move(nights);
  f.unavailableFilters = std::move(unavailable);
  f.reservations = vesperline::testing::wallReservations(walls);
  auto s = std::make_shared<const ImagingSession>(std::move(f));
  s->prepare();
  vesperline::testing::requireWalled(*s, walls);
  return s;
}

// A bin of a hand-made list: the given valid blocks (each at separation `sepDeg`), the
// hour angles of every session target (default far east of the meridian: no transit
// within the night), no cloud value.
inline BinInfo bin(const ImagingSession& s, std::int64_t epochSec, std::int32_t nightIdx,
                   std::vector<std::int32_t> valid, std::optional<std::int32_t> cloud = std::nullopt,
                   double hourAngleDeg = -170.0) {
  BinInfo b;
  b.epochSec = epochSec;
  b.nightIdx = nightIdx;
  b.cloudCoverPct = cloud;
  b.seeingForecast = 5;
  b.transparencyForecast = 5;
  b.moonSeparationDeg.assign(valid.size(), 90.0);
  b.validBlocks = BlockSet(std::move(valid));
  b.moonIllumination = 0.5;
  b.moonAltDeg = -10.0;
  b.moonAgeDays = 10.0;
  b.targetHourAngleDeg.assign(s.targets().size(), hourAngleDeg);
  b.isAstronomicallyDark = true;
  b.nightFullDarkSec = 36000;
  b.positions = &s.positions();
  return b;
}

// Every bin of the session's nights with every block with work valid.
inline BinList allValidBins(const ImagingSession& s, std::optional<std::int32_t> cloud = std::nullopt) {
  std::vector<std::int32_t> valid;
  for (const auto& block : s.imagingBlocks()) {
    if (block->filterPlan.desiredIntegrationSeconds > 0) valid.push_back(block->index);
  }
  std::vector<TwilightRange> nights = s.twilightRanges();
  std::stable_sort(nights.begin(), nights.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<BinInfo> bins;
  for (std::size_t n = 0; n < nights.size(); ++n) {
    for (std::int64_t t = nights[n].first; t < nights[n].last; t += s.effectiveBinSec()) {
      bins.push_back(bin(s, t, static_cast<std::int32_t>(n), valid, cloud));
    }
  }
  return makeBinList(std::move(bins));
}

inline ReservationWall wall(TargetRef host, std::int64_t start, std::int64_t end, std::int32_t nightIdx,
                            std::int64_t nightStart, std::optional<std::string> filter = std::nullopt) {
  Reservation r;
  r.id = "r" + std::to_string(start);
  r.kind = "transit";
  r.targetId = host->targetId.value_or("host");
  r.host = std::move(host);
  r.startEpochSec = start;
  r.filterName = std::move(filter);
  return ReservationWall{r, nightIdx, start, end, nightStart};
}

// Tries the candidates in the order given and keeps every lock as long as it can.
class InOrderPolicy final : public SchedulingPolicy {
 public:
  explicit InOrderPolicy(LockRunner& runner) : runner_(runner) {}
  std::int32_t candidateAt(std::int32_t index, std::int32_t, const BinInfo&,
                           std::span<const std::int32_t> candidates) override {
    return candidates[static_cast<std::size_t>(index)];
  }
  std::int32_t reconsider(std::int32_t, const BinInfo&) override { return runner_.lockedTarget(); }

 private:
  LockRunner& runner_;
};

// A reconsider that keeps whatever is locked.
struct KeepLock {
  const LockRunner* runner;
  std::int32_t operator()(std::int32_t, const BinInfo&) const { return runner->lockedTarget(); }
};

}  // namespace vesperline::optimizer::testing

namespace vesperline::optimizer::testing {

// The runner's slots as "TYPE:target@start+seconds" (start relative to `origin`), imaging
// slots with "/filter xN", joined by spaces.
inline std::string describe(const LockRunner& runner, std::int64_t origin = T0) {
  const RunContext& c = runner.context();
  std::string out;
  for (const RunSlot& s : runner.slots()) {
    if (!out.empty()) out += ' ';
    switch (s.type) {
      case SlotType::IMAGING: out += "IMAGING"; break;
      case SlotType::SLEW: out += "SLEW"; break;
      case SlotType::MERIDIAN_FLIP: out += "FLIP"; break;
      case SlotType::DITHER: out += "DITHER"; break;
      case SlotType::AUTOFOCUS: out += "AF"; break;
      case SlotType::RESERVED: out += "RESERVED"; break;
      case SlotType::RECENTER: out += "RECENTER"; break;
    }
    out += ":" + c.target(s.target)->displayName + "@" + std::to_string(s.startEpochSec - origin) + "+" +
           std::to_string(s.durationSeconds);
    if (s.type == SlotType::IMAGING) {
      out += "/" + c.plan(s.block).filter.name() + "x" + std::to_string(s.numSubframes);
    }
  }
  return out;
}

}  // namespace vesperline::optimizer::testing

namespace vesperline::optimizer::testing {

// Picks the candidate whose filter the script names next (the last name repeats; the
// first candidate when none matches) and counts its calls.
class ScriptedSelector final : public FilterSelector {
 public:
  explicit ScriptedSelector(std::vector<std::string> script) : script_(std::move(script)) {}
  void onLockStart(std::span<const std::int32_t>) override {}
  FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) override {
    const std::string& wanted = script_[std::min(picks_, script_.size() - 1)];
    ++picks_;
    for (const FilterCandidate& c : pick.candidates) {
      if (contest.planOf(c.block).filter.name() == wanted) return c;
    }
    return pick.candidates.front();
  }
  void onScoredWin(std::int32_t winnerIdx) override { wins_.push_back(winnerIdx); }
  std::size_t picks() const { return picks_; }
  const std::vector<std::int32_t>& wins() const { return wins_; }

 private:
  std::vector<std::string> script_;
  std::size_t picks_ = 0;
  std::vector<std::int32_t> wins_;
};

// A track that stands still at one position.
class StillMotion final : public MotionModel {
 public:
  SkyPosition positionAt(std::int64_t) const override { return SkyPosition{10.0, 40.0}; }
  const OrbitalTrack& orbit() const override { throw std::logic_error("no orbit"); }
  bool equals(const MotionModel& other) const override { return &other == this; }
  std::size_t hash() const override { return 1; }
};

}  // namespace vesperline::optimizer::testing

namespace vesperline::optimizer::testing {

// A Moon table of one Moon-altitude band edge: `below` degrees needed with the Moon below
// the edge, `above` at or above it (none: avoid), the same at every Moon age.
inline MoonAvoidanceTable bandTable(double edgeDeg, std::optional<double> below, std::optional<double> above) {
  std::vector<double> ages;
  MoonAvoidanceTable::Cells cells;
  for (int day = 0; day < 30; ++day) {
    ages.push_back(day);
    cells.push_back({below, above});
  }
  return MoonAvoidanceTable({"any"}, ages, {edgeDeg}, cells);
}

inline std::shared_ptr<const MoonAvoidanceProfile> tableProfile(MoonAvoidanceTable table) {
  MoonAvoidanceProfile p;
  p.name = "table";
  p.table = std::move(table);
  return std::make_shared<const MoonAvoidanceProfile>(std::move(p));
}

}  // namespace vesperline::optimizer::testing
