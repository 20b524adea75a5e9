/*
 * Turns a loose set of panel centres into a columns x rows lattice, or into a typed refusal.
 * Panels are projected about a movable tangent point and turned into lattice offsets; the point is
 * centred on their extent, each axis is read into numbered lines, and those numbers give every
 * panel its node. A least-squares loop then moves the point onto the middle of the fitted lattice,
 * after which the nodes are laid out and the residuals measured. Line numbers are read once and
 * kept through the fit, so a later recentring changes the centre and the steps but not which node
 * a panel belongs to.
 */
#include "astronomy/MosaicGridRecovery.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "astronomy/MosaicLines.h"

namespace vesperline {

namespace {

// 5 / 3600 degrees in radians, because offsets are compared in radians. It is the smallest
// line-grouping tolerance used below.
constexpr double FIVE_ARCSEC_RAD = 2.4240684055476802e-05;
// Bounds both centring loops. Running out of iterations is not a failure: the code goes on with
// the last centre reached.
constexpr int MAX_CENTRING_ITERATIONS = 100;

struct Offsets {
  std::vector<double> u;  // across
  std::vector<double> v;  // up
};

// Holds the tangent point that both centring loops move. The panels are a view, so the caller's
// array must outlive this object, and centre must be set before offsets() is called.
class Recovery {
 public:
  Recovery(std::span<const SkyPoint> panels, MosaicProjection projection, double latticeAngleDeg)
      : panels_(panels),
        projection_(projection),
        cosT_(std::cos(latticeAngleDeg * DEG_TO_RAD)),
        sinT_(std::sin(latticeAngleDeg * DEG_TO_RAD)) {}

  SkyPoint centre;

  // Every panel's lattice offsets about the current centre, or none when one cannot be
  // projected.
  std::optional<Offsets> offsets() const {
    Offsets o;
    o.u.reserve(panels_.size());
    o.v.reserve(panels_.size());
    for (const SkyPoint& p : panels_) {
      const auto xy = project(projection_, p.raDeg, p.decDeg, centre.raDeg, centre.decDeg);
      if (!xy) return std::nullopt;
      const auto [x, y] = *xy;
      // Turns plane offsets into lattice axes. At a lattice angle of 90 degrees u is -y and v is
      // x, so a panel to the east lies up the lattice.
      o.u.push_back(x * cosT_ - y * sinT_);
      o.v.push_back(x * sinT_ + y * cosT_);
    }
    return o;
  }

  // Undoes the rotation of offsets() and deprojects about the old centre, so u and v must have
  // been measured from that centre. Offsets taken before this call no longer match the centre
  // after it.
  void recenterOn(double u, double v) {
    const double x = u * cosT_ + v * sinT_;
    const double y = -u * sinT_ + v * cosT_;
    centre = deproject(projection_, x, y, centre.raDeg, centre.decDeg);
  }

 private:
  std::span<const SkyPoint> panels_;
  MosaicProjection projection_;
  double cosT_;
  double sinT_;
};

// The mean of the smallest and largest value; any NaN makes it NaN.
double midRange(const std::vector<double>& values) {
  double lo = values.front(), hi = values.front();
  for (double x : values) {
    // Tested explicitly because std::min and std::max, with the running value as first argument,
    // would silently skip a NaN.
    if (std::isnan(x)) return std::nan("");
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  return (lo + hi) / 2;
}

// The fitted value halfway between the first and last line. Four lines with slope 0.01 and
// intercept -0.02 give 0.015 - 0.02 = -0.005; a single line gives its intercept, the mean.
double fittedMiddle(const LineFit& fit, std::int32_t lines) {
  return fit.slope.value_or(0.0) * (lines - 1) / 2.0 + fit.intercept;
}

std::vector<double> toDegrees(const std::vector<double>& radians) {
  std::vector<double> out;
  out.reserve(radians.size());
  for (double r : radians) out.push_back(r * RAD_TO_DEG);
  return out;
}

bool totalGreater(double a, double b) {
  // NaN is the largest; otherwise the usual order with 0.0 above -0.0.
  if (std::isnan(b)) return false;
  if (std::isnan(a)) return true;
  if (a > b) return true;
  if (a < b) return false;
  return !std::signbit(a) && std::signbit(b);
}

}  // namespace

// Needs at least one residual. A NaN counts as the largest, so an unmeasurable panel is not hidden
// by finite ones.
double RecoveredMosaicGrid::residualArcsec() const {
  double worst = residualsArcsec.front();
  for (double r : residualsArcsec) {
    if (totalGreater(r, worst)) worst = r;
  }
  return worst;
}

bool operator==(const RecoveredMosaicGrid& a, const RecoveredMosaicGrid& b) {
  auto sameOpt = [](const std::optional<double>& x, const std::optional<double>& y) {
    return x.has_value() == y.has_value() && (!x || sameDouble(*x, *y));
  };
  if (!(sameDouble(a.centerRaDeg, b.centerRaDeg) && sameDouble(a.centerDecDeg, b.centerDecDeg) &&
        sameDouble(a.latticeAngleDeg, b.latticeAngleDeg) && a.columns == b.columns && a.rows == b.rows &&
        sameOpt(a.stepXDeg, b.stepXDeg) && sameOpt(a.stepYDeg, b.stepYDeg) && a.projection == b.projection &&
        a.nodes == b.nodes && a.nodeOfPanel == b.nodeOfPanel &&
        a.residualsArcsec.size() == b.residualsArcsec.size())) {
    return false;
  }
  for (std::size_t i = 0; i < a.residualsArcsec.size(); ++i) {
    if (!sameDouble(a.residualsArcsec[i], b.residualsArcsec[i])) return false;
  }
  return true;
}

MosaicGridRecovery recoverMosaicGrid(std::span<const SkyPoint> panels, MosaicProjection projection,
                                     double latticeAngleDeg) {
  if (panels.empty()) throw std::invalid_argument("A mosaic has at least one panel");
  for (const SkyPoint& p : panels) {
    if (!std::isfinite(p.raDeg) || !std::isfinite(p.decDeg) || p.decDeg < -90 || p.decDeg > 90) {
      throw std::invalid_argument("Every panel needs finite coordinates with Dec in -90..90");
    }
  }
  if (!std::isfinite(latticeAngleDeg)) throw std::invalid_argument("The lattice angle must be finite");

  const auto refuse = [](MosaicGridFailure f) { return MosaicGridRecovery{Refused{std::move(f)}}; };
  const std::size_t n = panels.size();
  Recovery rec(panels, projection, latticeAngleDeg);

  // First centre: the normalised sum of the unit vectors.
  double sx = 0, sy = 0, sz = 0;
  // Summing vectors rather than averaging angles keeps a field across RA 0 together: 359 and 1
  // degrees average to 0, not 180.
  for (const SkyPoint& p : panels) {
    const double a = p.raDeg * DEG_TO_RAD, d = p.decDeg * DEG_TO_RAD;
    sx += std::cos(d) * std::cos(a);
    sy += std::cos(d) * std::sin(a);
    sz += std::sin(d);
  }
  const double norm = std::sqrt(sx * sx + sy * sy + sz * sz);
  // Panels spread around the sky cancel out and leave no usable direction. The limit grows with
  // the number of vectors summed, and the negated test refuses NaN as well.
  if (!(norm > static_cast<double>(n) * 1e-9)) return refuse(NotOneField{});
  rec.centre = SkyPoint{foldDeg(std::atan2(sy, sx) * RAD_TO_DEG), std::asin(std::clamp(sz / norm, -1.0, 1.0)) * RAD_TO_DEG};

  // Box centring: the tangent point onto the middle of the panels' extent.
  for (int i = 0; i < MAX_CENTRING_ITERATIONS; ++i) {
    const auto o = rec.offsets();
    if (!o) return refuse(NotOneField{});
    const double mu = midRange(o->u), mv = midRange(o->v);
    // The shift is in radians. While it is larger, the projection is repeated about the new point,
    // since moving the tangent point also changes the offsets slightly.
    if (std::hypot(mu, mv) <= 1e-14) break;
    rec.recenterOn(mu, mv);
  }
  // Taken again because the last pass of the loop may have moved the centre after its offsets were
  // computed.
  const auto o = rec.offsets();
  if (!o) return refuse(NotOneField{});

  // Both axes share the wider gap as their scale. In a single row the up axis holds only scatter,
  // and 5% of its own gap would split it into false rows; with columns 1 degree apart, offsets up
  // to 0.05 degrees apart stay on one line.
  const double tolerance = std::max(FIVE_ARCSEC_RAD, 0.05 * std::max(widestGap(o->u), widestGap(o->v)));
  const AxisReading across = readAxis(o->u, tolerance);
  if (const auto* bad = std::get_if<Irregular>(&across)) {
    return refuse(IrregularSpacing{MosaicAxis::WIDTH, toDegrees(bad->spacings)});
  }
  const AxisReading up = readAxis(o->v, tolerance);
  if (const auto* bad = std::get_if<Irregular>(&up)) {
    return refuse(IrregularSpacing{MosaicAxis::HEIGHT, toDegrees(bad->spacings)});
  }
  const Lines& cols = std::get<Lines>(across);
  const Lines& rows = std::get<Lines>(up);
  const std::int32_t columns = cols.lineCount;
  const std::int32_t rowCount = rows.lineCount;

  std::vector<std::int32_t> nodeOfPanel(n);
  // Row-major numbering, the same order as grid.nodes, so this number indexes that vector
  // directly. With three columns, row 1 and column 2 give node 5.
  for (std::size_t i = 0; i < n; ++i) nodeOfPanel[i] = rows.lineIndex[i] * columns + cols.lineIndex[i];

  std::unordered_map<std::int32_t, std::int32_t> firstOnNode;
  for (std::size_t i = 0; i < n; ++i) {
    // emplace leaves an existing entry alone, so it->second is the earlier panel on the node and i
    // the later one.
    const auto [it, fresh] = firstOnNode.emplace(nodeOfPanel[i], static_cast<std::int32_t>(i));
    if (!fresh) return refuse(SharedPosition{it->second, static_cast<std::int32_t>(i)});
  }

  const std::int64_t emptyNodes = static_cast<std::int64_t>(columns) * rowCount - static_cast<std::int64_t>(n);
  // Refuses when empty nodes are at least as many as panels. Three panels on the diagonal of a 3 x
  // 3 grid leave six empty and are refused; five panels leave four and pass. Shared nodes are
  // ruled out first, so n counts occupied nodes.
  if (n >= 2 && static_cast<std::int64_t>(n) <= emptyNodes) {
    return refuse(SparseGrid{columns, rowCount, static_cast<std::int32_t>(std::min<std::int64_t>(emptyNodes, INT32_MAX))});
  }

  // Fit centring: the tangent point onto the middle of the fitted lattice.
  LineFit fitU, fitV;
  for (int i = 0; i < MAX_CENTRING_ITERATIONS; ++i) {
    const auto off = rec.offsets();
    if (!off) return refuse(NotOneField{});
    fitU = fitLines(off->u, cols);
    fitV = fitLines(off->v, rows);
    const double cu = fittedMiddle(fitU, columns), cv = fittedMiddle(fitV, rowCount);
    if (std::hypot(cu, cv) <= 1e-14) break;
    rec.recenterOn(cu, cv);
  }
  // Refits about the final centre, so that the steps and the centre stored in the grid belong
  // together even if the loop ran out of iterations.
  const auto last = rec.offsets();
  if (!last) return refuse(NotOneField{});
  fitU = fitLines(last->u, cols);
  fitV = fitLines(last->v, rows);
  std::optional<double> stepX, stepY;
  if (fitU.slope) stepX = *fitU.slope * RAD_TO_DEG;
  if (fitV.slope) stepY = *fitV.slope * RAD_TO_DEG;
  // The negated test refuses a NaN step along with zero and negative ones, before the step is used
  // as a field size.
  if (stepX && !(*stepX > 0)) return refuse(IrregularSpacing{MosaicAxis::WIDTH, {}});
  if (stepY && !(*stepY > 0)) return refuse(IrregularSpacing{MosaicAxis::HEIGHT, {}});

  RecoveredMosaicGrid grid;
  grid.centerRaDeg = rec.centre.raDeg;
  grid.centerDecDeg = rec.centre.decDeg;
  grid.latticeAngleDeg = latticeAngleDeg;
  grid.columns = columns;
  grid.rows = rowCount;
  grid.stepXDeg = stepX;
  grid.stepYDeg = stepY;
  grid.projection = projection;
  // Zero overlap makes the field size equal to the step. An axis with one line has no step, and
  // 1.0 serves only to pass the positive-field check, since its single line has offset zero.
  grid.nodes = mosaicPanelCentres(rec.centre.raDeg, rec.centre.decDeg, latticeAngleDeg, columns, rowCount, 0.0,
                                  stepX.value_or(1.0), stepY.value_or(1.0), projection);
  grid.nodeOfPanel = nodeOfPanel;
  grid.residualsArcsec.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PanelCentre& node = grid.nodes[static_cast<std::size_t>(nodeOfPanel[i])];
    grid.residualsArcsec.push_back(angularSeparationDeg(node.raDeg, node.decDeg, panels[i].raDeg, panels[i].decDeg) *
                                   ARCSEC_PER_DEG);
  }
  // Keeps the index rather than the value; the strict comparison leaves the earliest panel in
  // place on a tie.
  std::size_t worst = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (totalGreater(grid.residualsArcsec[i], grid.residualsArcsec[worst])) worst = i;
  }
  // A NaN residual fails this comparison and ends as OffGrid, which still carries the whole grid
  // with the panel's index.
  if (grid.residualsArcsec[worst] <= 5.0) return Recovered{std::move(grid)};
  return refuse(OffGrid{std::move(grid), static_cast<std::int32_t>(worst)});
}

}  // namespace vesperline
