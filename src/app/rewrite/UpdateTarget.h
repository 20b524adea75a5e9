#pragma once

#include <cstdint>
#include <map>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRewrite.h"
#include "app/rewrite/AddTargets.h"
#include "astronomy/MosaicGeometry.h"
#include "support/time/Clock.h"

namespace vesperline::rewrite {

// Re-frames stored targets from new framing rectangles: pairs each rectangle with a
// stored panel by nearest centre, refuses what looks like a different target, and moves
// only the panels whose centre or rotation really changed (their accepted frames are
// reset and reported, and they are stamped reviewed).
struct UpdateTarget {
  using Outcome = configedit::EditOutcome;
  using Panel = AddTargets::Panel;

  // The decision for one matched rectangle.
  struct PanelPlan {
    std::int32_t index = 0;  // position of the stored panel in the config's targets
    Panel rect;
    ReframeVerdict verdict = ReframeVerdict::NO_OP;
    double separationDeg = 0.0;
    bool rotationMoved = false;
  };

  // Moved panels are stamped reviewed at `clock`'s instant as the rewrite runs.
  static Outcome run(const std::string& configPath, const std::optional<std::string>& targetName,
                     const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                     std::ostream& warnings, const Clock& clock);
  // `nowUtc` stamps `reviewedAtUtc`.
  static Outcome apply(const SessionConfig& config, const std::optional<std::string>& targetName,
                       const std::optional<std::string>& mosaicId, const std::vector<Panel>& rects,
                       const std::string& nowUtc);
  // Greedy pairing in rectangle order, ties to the earlier centre; none unless every
  // rectangle and every centre is paired. Rectangle position -> centre position.
  static std::optional<std::map<std::size_t, std::size_t>> matchByNearest(
      const std::vector<Panel>& rects, const std::vector<std::pair<double, double>>& centres);
  // The row with its accepted data cleared and its whole planned count remaining.
  static FilterConfig resetAccepted(const FilterConfig& row);
};

}  // namespace vesperline::rewrite
