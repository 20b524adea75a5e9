#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "astronomy/MosaicGeometry.h"

namespace vesperline {

// The grid a mosaic's panel centres lie on.
struct RecoveredMosaicGrid {
  double centerRaDeg = 0.0;  // [0, 360)
  double centerDecDeg = 0.0;
  double latticeAngleDeg = 0.0;  // as given
  std::int32_t columns = 1;
  std::int32_t rows = 1;
  std::optional<double> stepXDeg;  // absent with one column
  std::optional<double> stepYDeg;  // absent with one row
  MosaicProjection projection = MosaicProjection::STEREOGRAPHIC;
  std::vector<PanelCentre> nodes;          // columns x rows, row by row
  std::vector<std::int32_t> nodeOfPanel;   // per input panel: row x columns + column
  std::vector<double> residualsArcsec;     // per input panel: distance to its node

  // Nodes no panel fell on.
  std::int32_t emptyNodeCount() const {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(columns) * rows -
                                     static_cast<std::int64_t>(nodeOfPanel.size()));
  }
  // The largest residual.
  double residualArcsec() const;

  friend bool operator==(const RecoveredMosaicGrid& a, const RecoveredMosaicGrid& b);
};

// Why panel centres do not form one grid. Panel numbers are 0-based input indices.
struct IrregularSpacing {
  MosaicAxis axis = MosaicAxis::WIDTH;
  std::vector<double> spacingsDeg;  // empty when the fitted step came out not positive
  friend bool operator==(const IrregularSpacing& a, const IrregularSpacing& b) {
    if (a.axis != b.axis || a.spacingsDeg.size() != b.spacingsDeg.size()) return false;
    for (std::size_t i = 0; i < a.spacingsDeg.size(); ++i) {
      if (!sameDouble(a.spacingsDeg[i], b.spacingsDeg[i])) return false;
    }
    return true;
  }
};
struct NotOneField {
  friend bool operator==(const NotOneField&, const NotOneField&) { return true; }
};
struct OffGrid {
  RecoveredMosaicGrid grid;
  std::int32_t worstPanel = 0;
  friend bool operator==(const OffGrid& a, const OffGrid& b) { return a.worstPanel == b.worstPanel && a.grid == b.grid; }
};
struct SharedPosition {
  std::int32_t firstPanel = 0;
  std::int32_t secondPanel = 0;
  friend bool operator==(const SharedPosition&, const SharedPosition&) = default;
};
struct SparseGrid {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::int32_t emptyNodes = 0;
  friend bool operator==(const SparseGrid&, const SparseGrid&) = default;
};
using MosaicGridFailure = std::variant<IrregularSpacing, NotOneField, OffGrid, SharedPosition, SparseGrid>;

struct Recovered {
  RecoveredMosaicGrid grid;
  friend bool operator==(const Recovered&, const Recovered&) = default;
};
struct Refused {
  MosaicGridFailure failure;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using MosaicGridRecovery = std::variant<Recovered, Refused>;

// Recovers the grid of panel centres read at a lattice angle in a projection: centre
// on the panels' extent, read each lattice axis into evenly spaced lines, place every
// panel on a node, fit the steps by least squares about a re-centred tangent point,
// lay the nodes out and measure residuals (a panel more than 5" off its node is
// OffGrid). Refusals are values; argument errors throw std::invalid_argument: an empty
// list, a panel with non-finite coordinates or Dec outside -90..90, a non-finite angle.
MosaicGridRecovery recoverMosaicGrid(std::span<const SkyPoint> panels, MosaicProjection projection,
                                     double latticeAngleDeg);

}  // namespace vesperline
