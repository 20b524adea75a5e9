#pragma once

#include <optional>
#include <string>

#include "app/config/MotionConfig.h"
#include "app/rules/moving/MovingTargets.h"

// Small builders for the comet and asteroid tests.
namespace vesperline::moving_testing {

// Elements of a comet in perihelion form (epoch = perihelion time unless given).
inline OrbitalElementsConfig perihelionElements(double q, double e, double tp, std::optional<double> epoch = std::nullopt) {
  OrbitalElementsConfig el;
  el.epochJdTdb = epoch.value_or(tp);
  el.q = q;
  el.e = e;
  el.i = 11.94524;
  el.om = 334.75006;
  el.w = 186.23352;
  el.tp = tp;
  return el;
}

// JPL Horizons, 1 Ceres, solution JPL#48, osculating elements at 2020-Jan-01.0 TDB, in
// perihelion form and (adding a and ma) in mean-anomaly form.
inline OrbitalElementsConfig ceresPerihelionForm() {
  OrbitalElementsConfig el;
  el.epochJdTdb = 2458849.5;
  el.e = 0.07687465013145245;
  el.q = 2.556401146697176;
  el.tp = 2458240.1791309435;
  el.om = 80.3011901917491;
  el.w = 73.80896808746482;
  el.i = 10.59127767086216;
  return el;
}

inline OrbitalElementsConfig ceresMeanAnomalyForm() {
  OrbitalElementsConfig el = ceresPerihelionForm();
  el.q.reset();
  el.tp.reset();
  el.a = 2.769289292143484;
  el.ma = 130.3159688200986;
  return el;
}

inline MotionConfig motionOf(const std::string& kind, OrbitalElementsConfig el) {
  MotionConfig m;
  m.kind = kind;
  m.elements = std::move(el);
  return m;
}

inline MovingTargets::MovingSpec spec(std::optional<std::string> id, std::string name,
                                      std::optional<MotionConfig> motion = std::nullopt) {
  MovingTargets::MovingSpec s;
  s.targetId = std::move(id);
  s.displayName = std::move(name);
  s.motion = std::move(motion);
  return s;
}

}  // namespace vesperline::moving_testing
