/*
 * Maps sky positions to a plane touching the sky at a chosen centre and back, measures
 * separations, lays out mosaic panels and judges whether a new framing differs from an old one.
 * Both projections start from forward, which gives nothing for points in the opposite hemisphere.
 * mosaicPanelCentres runs the other way: it builds a grid in the plane and sends each point
 * through deproject. Plane coordinates are in radians, x growing with RA and y with declination,
 * while sky angles are in degrees. The stereographic inverse is done by NinaFraming::shiftDeg,
 * whose offsets are in degrees with the opposite sign.
 */
#include "astronomy/MosaicGeometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"

namespace vesperline {

namespace {

// The sines and cosines both projections share; cosC is the cosine of the angular distance between
// the point and the centre.
struct Forward {
  double cosC, sinDelta, cosDelta, sinDelta0, cosDelta0, sinDAlpha, cosDAlpha;
};

std::optional<Forward> forward(double raDeg, double decDeg, double ra0Deg, double dec0Deg) {
  const double delta = decDeg * DEG_TO_RAD;
  const double delta0 = dec0Deg * DEG_TO_RAD;
  const double dAlpha = raDeg * DEG_TO_RAD - ra0Deg * DEG_TO_RAD;
  Forward f{0, std::sin(delta), std::cos(delta), std::sin(delta0), std::cos(delta0), std::sin(dAlpha), std::cos(dAlpha)};
  f.cosC = f.sinDelta0 * f.sinDelta + f.cosDelta0 * f.cosDelta * f.cosDAlpha;
  // Written as a negation so that NaN is rejected too; it also keeps the gnomonic division by cosC
  // away from zero.
  if (!(f.cosC > 0)) return std::nullopt;
  return f;
}

}  // namespace

double angularSeparationDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg) {
  const double c = std::sin(dec1Deg * DEG_TO_RAD) * std::sin(dec2Deg * DEG_TO_RAD) +
                   std::cos(dec1Deg * DEG_TO_RAD) * std::cos(dec2Deg * DEG_TO_RAD) *
                       std::cos(ra1Deg * DEG_TO_RAD - ra2Deg * DEG_TO_RAD);
  return std::acos(std::clamp(c, -1.0, 1.0)) * RAD_TO_DEG;
}

// Unlike the arccosine form above, this one keeps its precision for very small separations, where
// the cosine is too close to 1 to tell them apart.
double haversineSeparationDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg) {
  const double d1 = dec1Deg * DEG_TO_RAD;
  const double d2 = dec2Deg * DEG_TO_RAD;
  const double sinDDec = std::sin((d2 - d1) / 2.0);
  const double sinDRa = std::sin((ra2Deg * DEG_TO_RAD - ra1Deg * DEG_TO_RAD) / 2.0);
  const double h = std::clamp(sinDDec * sinDDec + std::cos(d1) * std::cos(d2) * sinDRa * sinDRa, 0.0, 1.0);
  return 2.0 * std::asin(std::sqrt(h)) * RAD_TO_DEG;
}

std::optional<std::pair<double, double>> stereographicProject(double raDeg, double decDeg, double ra0Deg,
                                                              double dec0Deg) {
  const auto f = forward(raDeg, decDeg, ra0Deg, dec0Deg);
  if (!f) return std::nullopt;
  // The scale grows from 1 at the centre towards 2 at 90 degrees, which puts a point at distance c
  // on the radius 2 tan(c / 2). At 45 degrees that is about 0.828, against 1 for the gnomonic
  // tan(c).
  const double s = 2 / (f->cosC + 1);
  return std::pair{s * f->cosDelta * f->sinDAlpha,
                   s * (f->sinDelta * f->cosDelta0 - f->sinDelta0 * f->cosDelta * f->cosDAlpha)};
}

std::optional<std::pair<double, double>> gnomonicProject(double raDeg, double decDeg, double ra0Deg, double dec0Deg) {
  const auto f = forward(raDeg, decDeg, ra0Deg, dec0Deg);
  if (!f) return std::nullopt;
  return std::pair{f->sinDAlpha * f->cosDelta / f->cosC,
                   (f->sinDelta * f->cosDelta0 - f->sinDelta0 * f->cosDelta * f->cosDAlpha) / f->cosC};
}

std::optional<std::pair<double, double>> project(MosaicProjection projection, double raDeg, double decDeg,
                                                 double ra0Deg, double dec0Deg) {
  return projection == MosaicProjection::STEREOGRAPHIC ? stereographicProject(raDeg, decDeg, ra0Deg, dec0Deg)
                                                       : gnomonicProject(raDeg, decDeg, ra0Deg, dec0Deg);
}

SkyPoint gnomonicDeproject(double xi, double eta, double ra0Deg, double dec0Deg) {
  const double rho = std::hypot(xi, eta);
  // The centre itself is answered directly, since the declination formula below divides by rho.
  if (rho == 0) return SkyPoint{foldDeg(ra0Deg), dec0Deg};
  const double c = std::atan(rho);
  const double delta0 = dec0Deg * DEG_TO_RAD;
  const double dec = std::asin(std::cos(c) * std::sin(delta0) + eta * std::sin(c) * std::cos(delta0) / rho) * RAD_TO_DEG;
  // atan2 keeps the quadrant, so a point on the far side of a pole gets an RA on the opposite side
  // of the sky.
  const double ra =
      (ra0Deg * DEG_TO_RAD +
       std::atan2(xi * std::sin(c), rho * std::cos(delta0) * std::cos(c) - eta * std::sin(delta0) * std::sin(c))) *
      RAD_TO_DEG;
  return SkyPoint{foldDeg(ra), dec};
}

SkyPoint stereographicDeproject(double x, double y, double ra0Deg, double dec0Deg) {
  // shiftDeg would hand back the centre with its RA as given; this branch folds it.
  if (x == 0 && y == 0) return SkyPoint{foldDeg(ra0Deg), dec0Deg};
  // The signs are flipped here because shiftDeg negates its offsets: x = 0.01 goes in as about
  // -0.573 degrees and becomes dx = 0.01 again.
  return NinaFraming::shiftDeg(SkyPoint{ra0Deg, dec0Deg}, -x * RAD_TO_DEG, -y * RAD_TO_DEG, 0);
}

SkyPoint deproject(MosaicProjection projection, double xi, double eta, double ra0Deg, double dec0Deg) {
  return projection == MosaicProjection::STEREOGRAPHIC ? stereographicDeproject(xi, eta, ra0Deg, dec0Deg)
                                                       : gnomonicDeproject(xi, eta, ra0Deg, dec0Deg);
}

bool NinaFraming::Optics::usable() const {
  // NaN already fails the comparisons with zero; isfinite is there to turn away infinity.
  return widthPx >= 1 && heightPx >= 1 && pixelSizeUm > 0 && std::isfinite(pixelSizeUm) && focalLengthMm > 0 &&
         std::isfinite(focalLengthMm);
}

// Moves a point by an offset in the stereographic plane centred on it: negates the offset, turns
// it by the rotation, then inverts the projection. A zero offset returns the point unchanged, its
// RA not folded.
SkyPoint NinaFraming::shiftDeg(const SkyPoint& point, double deltaXDeg, double deltaYDeg, double rotationDeg) {
  if (deltaXDeg == 0 && deltaYDeg == 0) return point;
  double dx = (0 - deltaXDeg) * DEG_TO_RAD;
  double dy = (0 - deltaYDeg) * DEG_TO_RAD;
  if (rotationDeg != 0) {
    const double t = rotationDeg * DEG_TO_RAD;
    const double rx = dx * std::cos(t) - dy * std::sin(t);
    const double ry = dy * std::cos(t) + dx * std::sin(t);
    dx = rx;
    dy = ry;
  }
  const double delta0 = point.decDeg * DEG_TO_RAD;
  const double r2 = dx * dx + dy * dy;
  // q is the cosine of the angular distance moved: an r2 of 4 gives 0, a quarter turn. (q + 1) / 2
  // undoes the scale of stereographicProject.
  const double q = (4 - r2) / (r2 + 4);
  // Clamped: about a pole the arguments come out a hair beyond +-1 for points on the
  // axes, which would make the arcsine NaN.
  const double delta = std::asin(std::clamp(q * std::sin(delta0) + std::cos(delta0) * dy * (q + 1) / 2, -1.0, 1.0));
  double a = std::asin(std::clamp(dx * (q + 1) / (std::cos(delta) * 2), -1.0, 1.0));
  // The arcsine covers only +-90 degrees of RA, so a is projected forward again and its y compared
  // with dy. A mismatch means the move crossed a pole: from declination 89, a dy of 2 degrees
  // gives a = 0 and y near 0 instead of 0.035, so a becomes PI.
  const double e = std::fabs(((std::sin(delta) * std::cos(delta0) - std::sin(delta0) * std::cos(delta) * std::cos(a)) * 2) /
                                 (std::sin(delta0) * std::sin(delta) + 1 + std::cos(delta0) * std::cos(delta) * std::cos(a)) -
                             dy);
  if (e > 1e-05) a = PI - a;
  double ra = (point.raDeg * DEG_TO_RAD + a) * RAD_TO_DEG;
  // One correction each way is enough for a starting RA in [0, 360), because a lies between -90
  // and 270 degrees.
  if (ra < 0) ra += 360.0;
  if (ra >= 360.0) ra -= 360.0;
  return SkyPoint{ra, delta * RAD_TO_DEG};
}

std::vector<PanelCentre> mosaicPanelCentres(double centreRaDeg, double centreDecDeg, double rotationDeg,
                                            std::int32_t columns, std::int32_t rows, double overlapFraction,
                                            double fovWidthDeg, double fovHeightDeg, MosaicProjection projection) {
  // These checks are negated comparisons so that a NaN overlap, field or declination throws as
  // well.
  if (!(columns >= 1 && rows >= 1)) throw std::invalid_argument("Mosaic must have at least one column and one row");
  if (!(overlapFraction >= 0 && overlapFraction < 1)) {
    throw std::invalid_argument("Overlap must be at least 0 and below 1 (100% overlap leaves no step between panels)");
  }
  if (!(fovWidthDeg > 0 && fovHeightDeg > 0)) throw std::invalid_argument("Field of view must be positive");
  if (!(centreDecDeg >= -90 && centreDecDeg <= 90)) throw std::invalid_argument("Centre declination must be -90..+90");

  const double t = rotationDeg * DEG_TO_RAD;
  const double stepX = fovWidthDeg * (1 - overlapFraction);
  const double stepY = fovHeightDeg * (1 - overlapFraction);
  // Half-step centring keeps the grid symmetric: with a 2 degree field and overlap 0.25 the step
  // is 1.5, so three columns sit at -1.5, 0 and 1.5, and two at -0.75 and 0.75.
  const double cx = (columns - 1) / 2.0;
  const double cy = (rows - 1) / 2.0;
  std::vector<PanelCentre> panels;
  // Widened before multiplying, since the product of two 32-bit counts can overflow.
  panels.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(columns) * rows));
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < columns; ++c) {
      const double u = stepX * (c - cx) * DEG_TO_RAD;
      const double v = stepY * (r - cy) * DEG_TO_RAD;
      const double x = u * std::cos(t) + v * std::sin(t);
      const double y = -u * std::sin(t) + v * std::cos(t);
      const SkyPoint p = deproject(projection, x, y, centreRaDeg, centreDecDeg);
      // Panels are numbered from 1, row by row; the size is read before the new panel is added.
      panels.push_back(PanelCentre{static_cast<std::int32_t>(panels.size()) + 1, p.raDeg, p.decDeg});
    }
  }
  return panels;
}

ReframeAssessment assessReframe(double fromRaDeg, double fromDecDeg, double fromRotationDeg, double toRaDeg,
                                double toDecDeg, double toRotationDeg, double rotationFloorDeg) {
  if (!std::isfinite(toRaDeg) || !std::isfinite(toDecDeg) || !std::isfinite(toRotationDeg)) {
    return ReframeAssessment{ReframeVerdict::NOT_FINITE, std::nan(""), false};
  }
  const double separation = angularSeparationDeg(fromRaDeg, fromDecDeg, toRaDeg, toDecDeg);
  // Shortest turn between the two rotations, 0 to 180: from 350 to 10, d is 880, which folds to
  // 160, and 160 - 180 gives a change of 20. The second fmod handles a negative d.
  const double d = fromRotationDeg - toRotationDeg + 540;
  const double change = std::fabs(std::fmod(std::fmod(d, 360.0) + 360.0, 360.0) - 180);
  const bool rotationMoved = change > rotationFloorDeg;
  ReframeVerdict verdict = ReframeVerdict::NO_OP;
  // The position limit is 5 arcseconds (5 / 3600 degree). Either a shift or a turn above its limit
  // is enough; values exactly on the limit still count as no change.
  if (separation > 0.001388888888888889 || rotationMoved) verdict = ReframeVerdict::MOVED;
  return ReframeAssessment{verdict, separation, rotationMoved};
}

}  // namespace vesperline
