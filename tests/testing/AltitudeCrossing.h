#pragma once

#include <cstdint>

#include "astronomy/AltAzCalculator.h"
#include "model/Site.h"

// For tests that place frames around a target's rising or setting. Header-only: link
// vl_model.
namespace vesperline::testing {

// The first second from `from` on at which the position stands on the other side of
// `altitudeDeg` than at `from` (AltAzCalculator::altitudeDeg): a setting target's first
// second under it, a rising one's first second at or above it. Searched minute by minute,
// then to the second; the caller makes sure that a crossing comes.
inline std::int64_t altitudeCrossing(double raDeg, double decDeg, const Location& site, std::int64_t from,
                                     double altitudeDeg) {
  const auto above = [&](std::int64_t at) { return AltAzCalculator::altitudeDeg(raDeg, decDeg, site, at) >= altitudeDeg; };
  const bool start = above(from);
  std::int64_t at = from;
  while (above(at + 60) == start) at += 60;
  while (above(at) == start) ++at;
  return at;
}

}  // namespace vesperline::testing
