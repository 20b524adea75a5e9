/*
 * Builds made-up layout readings for tests, so that a case can state only the figures it is about.
 * The grid builder feeds both the successful reading and the off-grid failure, and that failure
 * can in turn be wrapped in a refused reading. Panel centres are not laid out from the steps:
 * every node sits at the same coordinates, so only the counts, steps, residuals and node indices
 * carry meaning.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "app/rules/mosaiclayout/LayoutDecision.h"

namespace vesperline::testing {

// A recovered grid of columns x rows with `empty` nodes unfilled, every placed panel
// `residualArcsec` off its node.
inline RecoveredMosaicGrid gridOf(std::int32_t columns, std::int32_t rows, std::optional<double> stepX,
                                  std::optional<double> stepY, double residualArcsec = 0.5, std::int32_t empty = 0,
                                  MosaicProjection projection = MosaicProjection::STEREOGRAPHIC) {
  RecoveredMosaicGrid g;
  g.centerRaDeg = 10;
  g.centerDecDeg = 20;
  g.columns = columns;
  g.rows = rows;
  g.stepXDeg = stepX;
  g.stepYDeg = stepY;
  g.projection = projection;
  for (std::int32_t k = 0; k < columns * rows; ++k) g.nodes.push_back(PanelCentre{k + 1, 10, 20});
  // Panels fill nodes in index order, so the unfilled ones are the last: 3 x 2 with `empty` 1
  // gives 6 nodes and 5 panels, on nodes 0 to 4.
  for (std::int32_t k = 0; k < columns * rows - empty; ++k) {
    g.nodeOfPanel.push_back(k);
    g.residualsArcsec.push_back(residualArcsec);
  }
  return g;
}

inline mosaiclayout::Reading recoveredReading(mosaiclayout::Sense sense, const RecoveredMosaicGrid& g,
                                            double rotationDeg = 30) {
  // The projection is taken from the grid, so the two cannot disagree.
  return mosaiclayout::Reading{sense, g.projection, Recovered{g}, rotationDeg};
}

inline mosaiclayout::Reading refusedReading(mosaiclayout::Sense sense, MosaicGridFailure failure,
                                          MosaicProjection projection = MosaicProjection::STEREOGRAPHIC,
                                          double rotationDeg = 30) {
  return mosaiclayout::Reading{sense, projection, Refused{std::move(failure)}, rotationDeg};
}

// An off-grid refusal whose worst panel (index 1 of two) misses by `missArcsec`.
inline MosaicGridFailure offGridBy(double missArcsec, std::optional<double> stepX = 1.0,
                                   std::optional<double> stepY = std::nullopt) {
  RecoveredMosaicGrid g = gridOf(2, 1, stepX, stepY, 0.2);
  // Two panels exist because `empty` defaults to 0; panel 0 keeps its 0.2.
  g.residualsArcsec[1] = missArcsec;
  return OffGrid{g, 1};
}

}  // namespace vesperline::testing
