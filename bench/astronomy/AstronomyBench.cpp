// Per-bin, per-target astronomy of the planner: alt-az of a fixed target, the Sun and
// Moon of a bin, and a comet's light-time corrected position at an instant.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/MoonCalculator.h"
#include "astronomy/NightCalculator.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/MovingObjectEphemeris.h"

namespace vesperline {
namespace {

const Location SITE{50.1, 8.7, 120.0, "Europe/Berlin"};
constexpr std::int64_t START = 1705342920;  // 2024-01-15T18:22:00Z
// 288 of these steps make one day. The constant is an integer, so the Julian date loops divide it
// by 86400.0; an integer division would give 0 and hold them at one instant.
constexpr std::int64_t BIN_SEC = 300;

void BM_AltAzFixedTarget(benchmark::State& state) {
  std::int64_t t = START;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AltAzCalculator::compute(83.63308, 22.0145, SITE, t));
    // Each iteration asks for a new instant; a million of them span about 9.5 years, not one
    // night.
    t += BIN_SEC;
  }
}
BENCHMARK(BM_AltAzFixedTarget);

void BM_AltitudeAndAirmass(benchmark::State& state) {
  std::int64_t t = START;
  for (auto _ : state) {
    // The time covers both calls. Nothing keeps t to the hours when the target is up, so altitudes
    // below the horizon reach the airmass too.
    benchmark::DoNotOptimize(AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(83.63308, 22.0145, SITE, t)));
    t += BIN_SEC;
  }
}
BENCHMARK(BM_AltitudeAndAirmass);

void BM_SunAndMoonOfABin(benchmark::State& state) {
  std::int64_t t = START;
  for (auto _ : state) {
    // All four calls share one t, so the reported time is their sum for a single bin.
    benchmark::DoNotOptimize(NightCalculator::isAstronomicallyDark(SITE, t));
    benchmark::DoNotOptimize(MoonCalculator::altitudeDeg(SITE, t));
    benchmark::DoNotOptimize(MoonCalculator::illuminatedFraction(t));
    benchmark::DoNotOptimize(MoonCalculator::angularSeparationDeg(83.63308, 22.0145, t));
    t += BIN_SEC;
  }
}
BENCHMARK(BM_SunAndMoonOfABin);

void BM_CometTopocentric(benchmark::State& state) {
  // 12P/Pons-Brooks-like elements near its 2024 perihelion (a high-eccentricity ellipse).
  const MovingObjectEphemeris comet(
      OsculatingElements(2460400.5, 0.7807, 0.9546, 74.19, 255.86, 198.99, 2460423.1));
  // Converted once, outside the timed loop. The start lies about 98 days before perihelion, which
  // the loop passes after some 28,200 steps.
  double jd = TimeScales::jdTtFromUtcEpochSec(static_cast<double>(START));
  for (auto _ : state) {
    benchmark::DoNotOptimize(comet.topocentric(jd, SITE));
    jd += BIN_SEC / 86400.0;
  }
}
BENCHMARK(BM_CometTopocentric);

void BM_HyperbolicTopocentric(benchmark::State& state) {
  // An eccentricity just above 1 makes the orbit open, unlike the ellipse above.
  const MovingObjectEphemeris comet(OsculatingElements(2460400.5, 1.2, 1.0012, 120.0, 40.0, 300.0, 2460380.0));
  double jd = TimeScales::jdTtFromUtcEpochSec(static_cast<double>(START));
  for (auto _ : state) {
    benchmark::DoNotOptimize(comet.topocentric(jd, SITE));
    jd += BIN_SEC / 86400.0;
  }
}
BENCHMARK(BM_HyperbolicTopocentric);

}  // namespace
}  // namespace vesperline
