#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRewrite.h"

// Small configs built by hand for the target-editing commands.
namespace vesperline::rewrite::testing {

inline FilterConfig row(const std::string& type, std::int32_t exposureSeconds, std::int32_t subframes = 0,
                        std::int32_t accepted = 0) {
  FilterConfig r;
  r.type = FilterType(type);
  r.exposureSeconds = exposureSeconds;
  r.subframes = subframes;
  r.accepted = accepted;
  return r;
}

inline TargetConfig target(const std::string& name, std::vector<FilterConfig> filters = {}) {
  TargetConfig t;
  t.name = name;
  t.filters = std::move(filters);
  t.targetId = "id-" + name;
  return t;
}

inline TargetConfig panel(const std::string& mosaicName, const std::string& mosaicId, int n, double raDeg,
                          double decDeg) {
  TargetConfig t = target(mosaicName + " Panel " + std::to_string(n));
  t.mosaicName = mosaicName;
  t.mosaicId = mosaicId;
  t.panelLabel = "Panel " + std::to_string(n);
  t.raDeg = raDeg;
  t.decDeg = decDeg;
  return t;
}

inline SessionConfig configOf(std::vector<TargetConfig> targets) {
  SessionConfig c;
  c.location.latitudeDeg = 40.0;
  c.location.longitudeDeg = -105.0;
  c.nightDate = "2026-03-10";
  c.targets = std::move(targets);
  return c;
}

// The refusal's message, or a marker when the command applied.
inline std::string refusal(const configedit::EditOutcome& o) {
  const auto* f = std::get_if<configedit::Failed>(&o);
  return f ? f->message : "<applied: " + std::get<configedit::Applied>(o).summary + ">";
}

// The applied outcome (a copy: the outcome is usually a temporary); fails the test on a
// refusal.
inline configedit::Applied applied(const configedit::EditOutcome& o) {
  if (const auto* f = std::get_if<configedit::Failed>(&o)) ADD_FAILURE() << "refused: " << f->message;
  const auto* a = std::get_if<configedit::Applied>(&o);
  return a ? *a : configedit::Applied{};
}

}  // namespace vesperline::rewrite::testing
