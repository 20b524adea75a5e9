#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "astronomy/Constants.h"
#include "base/Doubles.h"

namespace vesperline {

// A point on the sky, degrees.
struct SkyPoint {
  double raDeg = 0.0;
  double decDeg = 0.0;

  friend bool operator==(const SkyPoint& a, const SkyPoint& b) {
    return sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg);
  }
};

// One panel of a laid-out mosaic: its 1-based position in layout order and its centre.
struct PanelCentre {
  std::int32_t ordinal = 0;
  double raDeg = 0.0;
  double decDeg = 0.0;

  friend bool operator==(const PanelCentre& a, const PanelCentre& b) {
    return a.ordinal == b.ordinal && sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg);
  }
};

// The two axes of a mosaic grid: across (columns) and up (rows).
enum class MosaicAxis { WIDTH, HEIGHT };

// The tangent-plane projection a mosaic is laid out or read in.
enum class MosaicProjection { STEREOGRAPHIC, GNOMONIC };

enum class ReframeVerdict { NOT_FINITE, NO_OP, MOVED };

// Whether new coordinates and rotation really move a target's frame.
struct ReframeAssessment {
  ReframeVerdict verdict = ReframeVerdict::NO_OP;
  double separationDeg = 0.0;  // between the old and the new centre
  bool rotationMoved = false;  // the rotation changed by more than the floor

  friend bool operator==(const ReframeAssessment& a, const ReframeAssessment& b) {
    return a.verdict == b.verdict && sameDouble(a.separationDeg, b.separationDeg) && a.rotationMoved == b.rotationMoved;
  }
};

// Great-circle distance of two RA/Dec points, degrees in [0, 180]: the spherical law of
// cosines (Meeus 1998, Astronomical Algorithms, eq. 17.1) with the cosine clamped, so
// equal points give exactly 0. Loses precision below about 1" (use for mosaics and
// matching, not for sub-arcsecond work).
double angularSeparationDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg);

// The same distance by the haversine form (Sinnott 1984, "Virtues of the Haversine", Sky
// & Telescope 68, 159), well conditioned at every separation, the haversine clamped to
// [0, 1]: the one to use where arcseconds matter. The two differ in the last digits, so
// a caller keeps the one its thresholds were set with.
double haversineSeparationDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg);

// Tangent-plane projections about (ra0Deg, dec0Deg) (Calabretta & Greisen 2002, A&A
// 395, 1077: STG and TAN; Snyder 1987, Map Projections, USGS PP 1395, ch. 21-22).
// Offsets (x, y) are radians, x toward increasing RA, y toward north at the tangent
// point. Absent for a point 90 degrees or more from the tangent point (or NaN input).
std::optional<std::pair<double, double>> stereographicProject(double raDeg, double decDeg, double ra0Deg,
                                                              double dec0Deg);
std::optional<std::pair<double, double>> gnomonicProject(double raDeg, double decDeg, double ra0Deg, double dec0Deg);
std::optional<std::pair<double, double>> project(MosaicProjection projection, double raDeg, double decDeg,
                                                 double ra0Deg, double dec0Deg);

// The inverse projections; RA in [0, 360). (0, 0) gives the tangent point.
SkyPoint gnomonicDeproject(double xi, double eta, double ra0Deg, double dec0Deg);
SkyPoint stereographicDeproject(double x, double y, double ra0Deg, double dec0Deg);
SkyPoint deproject(MosaicProjection projection, double xi, double eta, double ra0Deg, double dec0Deg);

// Framing arithmetic on the stereographic plane.
namespace NinaFraming {

// A camera on a telescope.
struct Optics {
  std::int32_t widthPx = 0;
  std::int32_t heightPx = 0;
  double pixelSizeUm = 0.0;
  double focalLengthMm = 0.0;

  bool usable() const;
  double arcsecPerPixel() const { return pixelSizeUm / focalLengthMm * ARCSEC_PER_RADIAN_PER_1000; }
  double fieldWidthDeg() const { return arcsecPerPixel() * widthPx / ARCSEC_PER_DEG; }
  double fieldHeightDeg() const { return arcsecPerPixel() * heightPx / ARCSEC_PER_DEG; }

  friend bool operator==(const Optics& a, const Optics& b) {
    return a.widthPx == b.widthPx && a.heightPx == b.heightPx && sameDouble(a.pixelSizeUm, b.pixelSizeUm) &&
           sameDouble(a.focalLengthMm, b.focalLengthMm);
  }
};

// Moves a sky point by a shift on the stereographic plane (degrees; a positive
// deltaXDeg moves toward decreasing RA, a positive deltaYDeg toward decreasing Dec),
// the shift turned by rotationDeg first: the inverse stereographic projection with a
// branch check for points beyond 90 degrees of RA. A zero shift returns the point
// untouched. The arcsine arguments are clamped to [-1, 1], so points along the axes
// about a pole stay finite.
SkyPoint shiftDeg(const SkyPoint& point, double deltaXDeg, double deltaYDeg, double rotationDeg);

}  // namespace NinaFraming

// The panel centres of a columns x rows mosaic about a centre: steps of field x (1 -
// overlap), offsets ((c - cx) stepX, (r - cy) stepY) turned by rotationDeg (the up axis
// at that position angle) and deprojected. Row by row from the south-west corner at
// rotation 0; ordinal r * columns + c + 1. Refuses, in this order: fewer than one
// column or row, an overlap outside [0, 1), a field that is not positive, a centre Dec
// outside -90..+90 (each also for NaN) with std::invalid_argument.
std::vector<PanelCentre> mosaicPanelCentres(double centreRaDeg, double centreDecDeg, double rotationDeg,
                                            std::int32_t columns, std::int32_t rows, double overlapFraction,
                                            double fovWidthDeg, double fovHeightDeg, MosaicProjection projection);

// Whether new values move a target's frame: NOT_FINITE for a non-finite new value;
// MOVED when the centres are more than 5" apart or the rotation changed by more than
// the floor (smallest angle between the two rotations); NO_OP otherwise.
ReframeAssessment assessReframe(double fromRaDeg, double fromDecDeg, double fromRotationDeg, double toRaDeg,
                                double toDecDeg, double toRotationDeg, double rotationFloorDeg = 0.1);

}  // namespace vesperline
