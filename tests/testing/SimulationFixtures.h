#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "astronomy/NightCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "testing/Walls.h"

// A synthetic planning session and a gene-driven policy, for benchmarks and
// tests of the simulation (and of what is built on it). Header-only: link vl_optimizer.
namespace vesperline::testing {

struct SyntheticOptions {
  int nights = 7;
  int targets = 30;
  int filters = 4;  // of L, Ha, OIII, SII, R, G, B
  std::int32_t timeBinMinutes = 5;
  std::uint32_t seed = 1;
  bool moonRule = true;                     // a MOON preference rule for the narrowband filters (Moon windows)
  bool mosaic = true;                       // targets 0, 1 and 2 are panels of one mosaic
  text::LocalDate firstNight{2024, 3, 20};  // waxing towards the full Moon of 2024-03-25
  std::function<void(OptimizationCriteria&)> adjustCriteria;  // applied last, when set
  std::vector<ReservationWall> walls;                          // reservations the session walls exactly so
};

// A small deterministic generator (no std:: distributions): 32-bit LCG.
class SyntheticRandom {
 public:
  explicit SyntheticRandom(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // [0, 1)
  double unit() { return static_cast<double>(next()) / static_cast<double>(1u << 24); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_;
};

// Site at 48.1 N 11.6 E; `nights` astronomical nights; targets spread over the sky with
// `filters` plans each (L 120 s frames, narrowband 300 s), 1-5 hours wanted per plan,
// dither every 3 frames, minimum imaging time 30 minutes; hourly forecast with slowly
// drifting cloud, seeing and transparency; narrowband plans with a Lorentzian Moon
// profile; periodic autofocus; runs of 3 frames per filter.
inline std::shared_ptr<const ImagingSession> syntheticSession(const SyntheticOptions& o = {}) {
  static const char* FILTERS[] = {"L", "Ha", "OIII", "SII", "R", "G", "B"};
  SyntheticRandom rng(o.seed);
  ImagingSession::Fields f;
  f.nightDate = o.firstNight;
  f.location = Location{48.1, 11.6, 520.0, std::string("Europe/Berlin")};

  auto narrowband = std::make_shared<const MoonAvoidanceProfile>(MoonAvoidanceProfile{.name = "narrowband",
                                                                                      .separationDeg = 40.0,
                                                                                      .widthDays = 6.0,
                                                                                      .relaxScale = 0,
                                                                                      .minAltDeg = -10.0,
                                                                                      .maxAltDeg = 10.0});
  for (int i = 0; i < o.targets; ++i) {
    std::vector<FilterPlan> plans;
    for (int k = 0; k < o.filters; ++k) {
      const std::string name = FILTERS[k % 7];
      const bool broad = name == "L" || name == "R" || name == "G" || name == "B";
      FilterPlan p(FilterType(name), 3600 * (1 + rng.below(5)), broad ? 120 : 300, 100, 10, 3, 40, rng.below(10));
      if (!broad) p.moonProfile = narrowband;
      p.acceptedSeconds = p.acceptedSubframes * p.exposureSeconds;
      plans.push_back(std::move(p));
    }
    Target t;
    t.dso = DeepSkyObject{.catalog = "NGC",
                          .id = 1000 + i,
                          .name = "Synthetic " + std::to_string(i),
                          .raDeg = std::fmod(i * 12.0 + 90.0, 360.0),
                          .decDeg = 5.0 + (i * 37) % 70,
                          .type = "G"};
    t.filters = std::move(plans);
    t.displayName = t.dso.name;
    t.minimumImagingTimeMinutes = 30;
    t.targetId = "syn-" + std::to_string(i);
    if (o.mosaic && i < 3) {
      t.mosaicId = "mosaic-0";
      t.dso.raDeg = 150.0 + i * 0.8;
      t.dso.decDeg = 40.0;
    }
    f.targets.push_back(std::make_shared<const Target>(std::move(t)));
  }

  OptimizationCriteria& c = f.criteria;
  c.timeBinMinutes = o.timeBinMinutes;
  c.minAltitudeDeg = 25.0;
  c.minMoonSeparationDeg = 30.0;
  c.autofocusPeriodicEnabled = true;
  c.autofocusIntervalHours = 1.0;
  c.minExposuresBeforeFilterChange = 3;
  c.balanceMosaicPanels = true;
  if (o.moonRule) {
    c.filterPreferenceRules.push_back(FilterPreferenceRule{PreferenceCondition::MOON,
                                                           PreferenceComparator::AT_LEAST,
                                                           40,
                                                           {FilterType("Ha"), FilterType("OIII"), FilterType("SII")},
                                                           PreferenceAggressiveness::HIGH});
  }
  c.filterPreferenceRules.push_back(FilterPreferenceRule{PreferenceCondition::SEEING,
                                                         PreferenceComparator::AT_MOST,
                                                         3,
                                                         {FilterType("Ha")},
                                                         PreferenceAggressiveness::MEDIUM});
  if (o.adjustCriteria) o.adjustCriteria(c);

  for (int n = 0; n < o.nights; ++n) {
    f.twilightRanges.push_back(
        NightCalculator::twilightRange(o.firstNight.plusDays(n), f.location, TwilightType::ASTRONOMICAL));
  }
  const std::int64_t start = o.firstNight.epochDay() * 86400;
  double cloud = 30.0;
  for (int h = 0; h < 24 * (o.nights + 2); ++h) {
    cloud = std::clamp(cloud + (rng.unit() - 0.5) * 30.0, 0.0, 100.0);
    f.forecastSlots.push_back(ForecastSlot{.epochSec = start + 3600 * h,
                                                     .cloudCoverPct = static_cast<std::int32_t>(cloud),
                                                     .transparency = 1 + rng.below(8),
                                                     .seeing = 1 + rng.below(8),
                                                     .windSpeedKmh = 5});
  }
  f.reservations = wallReservations(o.walls);
  auto session = std::make_shared<const ImagingSession>(std::move(f));
  session->prepare();
  requireWalled(*session, o.walls);
  return session;
}

// A decoding-style policy driven by two genes per bin, as a genome would drive one: the
// selection gene picks among the candidates (later places rotate through them), the
// dwell gene of a lock's first bin fixes how long it is kept (30 minutes to 3 hours)
// before the policy asks the selection gene of the current bin again. Reads only runner
// queries; allocates nothing.
class GenePolicy final : public optimizer::SchedulingPolicy {
 public:
  GenePolicy(optimizer::LockRunner& runner, std::span<const double> genes) : runner_(runner), genes_(genes) {}

  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const optimizer::BinInfo&,
                           std::span<const std::int32_t> candidates) override {
    const auto n = static_cast<std::int32_t>(candidates.size());
    const auto first = static_cast<std::int32_t>(selection(binIdx) * n);
    return candidates[static_cast<std::size_t>((std::min(first, n - 1) + index) % n)];
  }

  std::int32_t reconsider(std::int32_t binIdx, const optimizer::BinInfo&) override {
    const std::int32_t locked = runner_.lockedTarget();
    const double dwellSec = 1800.0 + dwell(runner_.lockStartBin()) * 9000.0;
    if (static_cast<double>(runner_.lockElapsedSec()) < dwellSec) return locked;
    // Past the dwell: keep the lock only when the current selection gene still points at it.
    const std::span<const std::int32_t> candidates = runner_.candidatesAt(binIdx);
    if (candidates.empty()) return optimizer::NO_TARGET;
    const auto n = static_cast<std::int32_t>(candidates.size());
    const std::int32_t wanted =
        candidates[static_cast<std::size_t>(std::min(static_cast<std::int32_t>(selection(binIdx) * n), n - 1))];
    return wanted == locked ? locked : optimizer::NO_TARGET;
  }

 private:
  double selection(std::int32_t binIdx) const { return gene(2 * static_cast<std::size_t>(binIdx)); }
  double dwell(std::int32_t binIdx) const { return gene(2 * static_cast<std::size_t>(binIdx) + 1); }
  double gene(std::size_t i) const { return genes_.empty() ? 0.5 : genes_[i % genes_.size()]; }

  optimizer::LockRunner& runner_;
  std::span<const double> genes_;
};

// `count` genomes of two genes per bin, fixed by the seed.
inline std::vector<std::vector<double>> syntheticGenomes(std::size_t count, std::size_t bins, std::uint32_t seed) {
  SyntheticRandom rng(seed);
  std::vector<std::vector<double>> genomes(count, std::vector<double>(2 * bins));
  for (auto& g : genomes) {
    for (double& v : g) v = rng.unit();
  }
  return genomes;
}

}  // namespace vesperline::testing
