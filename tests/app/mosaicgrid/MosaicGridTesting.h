/*
 * Builds mosaic panels and session configs for tests and unpacks the outcome that comes back. Both
 * unpacking helpers record a non-fatal test failure when the outcome holds another alternative,
 * then return a fallback, so the calling test runs on.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mosaicgrid/MosaicGrid.h"
#include "app/rules/mosaiclayout/LayoutTesting.h"

namespace vesperline::testing {

// One mosaic panel as the config stores it.
inline TargetConfig panelAt(const std::string& name, std::optional<double> ra, std::optional<double> dec,
                            double rotation, const std::string& mosaicId = "m1",
                            std::optional<std::string> label = std::nullopt) {
  TargetConfig t;
  t.name = name;
  t.raDeg = ra;
  t.decDeg = dec;
  t.rotationAngleDeg = rotation;
  t.mosaicId = mosaicId;
  // Fixed for each panel, so panels with different mosaic ids still share this name.
  t.mosaicName = "Cygnus Wall";
  t.panelLabel = std::move(label);
  return t;
}

inline SessionConfig configWith(std::vector<TargetConfig> targets) {
  SessionConfig c;
  c.targets = std::move(targets);
  return c;
}

// The message of a Failed outcome, or "" with a test failure.
inline std::string failureText(const mosaicgrid::Outcome& o) {
  if (const auto* f = std::get_if<mosaicgrid::Failed>(&o)) return f->message;
  ADD_FAILURE() << "expected a refusal, got " << mosaicgrid::textOf(o);
  return "";
}

inline const mosaicgrid::Report& reportOf(const mosaicgrid::Outcome& o) {
  // Static, so the fallback reference outlives the call. On success the reference points into `o`,
  // so the caller must keep the outcome alive.
  static const mosaicgrid::Report none;
  if (const auto* l = std::get_if<mosaicgrid::Located>(&o)) return l->report;
  ADD_FAILURE() << "expected a report, got " << mosaicgrid::textOf(o);
  return none;
}

}  // namespace vesperline::testing
