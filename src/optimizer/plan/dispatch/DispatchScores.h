#pragma once

#include <cstdint>
#include <optional>

#include "support/time/Zone.h"

// The arithmetic of the dispatch rules, apart from the simulation they read; each rule
// gathers its inputs from the dispatch context and hands them to one of these.
namespace vesperline::optimizer::dispatch {

// Position i of the target's key in a priority index of n names: 1 - i / n; 0.0 for a
// key not in the index (no position) or an empty index.
double projectPriorityScore(std::optional<std::int32_t> position, std::int32_t n);

// How soon after local noon a feasible run ending at `endEpochSec` ends: 1 - (end -
// anchor) / 86400 clamped to 0..1, the anchor being noon of the end's local date when
// the end is later than that noon, else noon of the local date before.
double settingSoonestScore(std::int64_t endEpochSec, const Zone& zone);

// 0.0 when the meridian transit falls within the next turn (both ends included), else
// 1.0; 1.0 without a transit or when it is already past.
double meridianFlipScore(std::optional<std::int64_t> transitEpochSec, std::int64_t nowEpochSec, std::int64_t turnSec);

// The share of a feasible run of `binsAhead` bins forecast bad, where `forecast` bins
// carry a value and `good` of those are good: 1 - good / forecast when every bin has a
// forecast, else (forecast - good) / binsAhead; 0.0 without bins or forecasts.
double urgencyScore(std::int32_t binsAhead, std::int32_t forecast, std::int32_t good);

// The way from the altitude floor to the zenith, as a fraction clamped to 0..1; 0.0 when
// the floor is at or above the zenith.
double altitudeScore(double altitudeDeg, double floorDeg);

// How far a panel's completion lags the mean of its siblings' (0.0 when it does not).
double mosaicLagScore(double ownCompletion, double siblingsMean);

// The tightest Moon margin in degrees over 180, clamped to 0..1.
double moonMarginScore(double smallestMarginDeg);

}  // namespace vesperline::optimizer::dispatch
