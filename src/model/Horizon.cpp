/*
 * Reads horizon text into azimuth/altitude points and answers how high the horizon stands in a
 * given direction. `parse` collects the points in a map keyed by azimuth, `groom` closes the ring
 * at 0 and 360, and the constructor derives the azimuth-sorted view once, which lookups then only
 * read. `altitudeFloorAt` puts a fixed floor in place of a profile with fewer than two points.
 * JSON decoding ends in the same constructor but passes through neither the range checks nor the
 * seam completion of `parse`.
 */
#include "model/Horizon.h"

#include "astronomy/Angles.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

namespace {

// Smaller / larger value where NaN wins and -0.0 counts below 0.0.
double minOf(double a, double b) {
  // NaN has to be tested first: comparisons with it are false, so the last line would simply
  // return `b` and could lose a NaN in `a`.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

double maxOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

std::string notEnoughEntries(std::size_t found) {
  return "Horizon file does not contain enough entries or is invalid \xE2\x80\x94 found " + std::to_string(found) +
         " point(s), at least 2 are required.";
}

// Completes collected points at the 0/360 seam (see parse).
void groom(std::map<double, double>& byAzimuth) {
  // The size check also protects the code below, which dereferences begin() and needs at least one
  // point. It counts distinct azimuths, so a file that repeats one azimuth ten times is refused
  // with "found 1".
  if (byAzimuth.size() < 2) throw std::invalid_argument(notEnoughEntries(byAzimuth.size()));
  const auto zero = byAzimuth.find(0.0);
  const auto full = byAzimuth.find(360.0);
  if (zero != byAzimuth.end() && full != byAzimuth.end()) return;
  if (full != byAzimuth.end()) {
    byAzimuth.emplace(0.0, full->second);
    return;
  }
  if (zero != byAzimuth.end()) {
    byAzimuth.emplace(360.0, zero->second);
    return;
  }
  // Neither end: take the altitude of the end point nearer to north (A: smallest
  // absolute azimuth, B: largest; the first in ascending order on ties).
  auto a = byAzimuth.begin();
  auto b = byAzimuth.begin();
  for (auto it = byAzimuth.begin(); it != byAzimuth.end(); ++it) {
    if (std::fabs(it->first) < std::fabs(a->first)) a = it;
    if (std::fabs(it->first) > std::fabs(b->first)) b = it;
  }
  // Compares how far each end point is from north. With points at 100 and 350 the distances are
  // 100 and 10, so the altitude at 350 is used for both ends; with 10 and 300 they are 10 and 60,
  // so the one at 10 is. On a tie, such as 10 and 350, the low end wins.
  const double seam = a->first > 360.0 - b->first ? b->second : a->second;
  byAzimuth.emplace(0.0, seam);
  byAzimuth.emplace(360.0, seam);
}

}  // namespace

const RecordCodec<HorizonPoint>& HorizonPoint::codec() {
  static const RecordCodec<HorizonPoint> c = [] {
    RecordCodec<HorizonPoint> r("HorizonPoint");
    r.required("azimuthDeg", &HorizonPoint::azimuthDeg).required("altitudeDeg", &HorizonPoint::altitudeDeg);
    return r;
  }();
  return c;
}

// The table describes `Fields`, not the profile, so a decoded profile is built by the constructor
// and gets its sorted view there. That view is never part of the JSON.
const RecordCodec<HorizonProfile::Fields>& HorizonProfile::fieldsCodec() {
  static const RecordCodec<Fields> c = [] {
    RecordCodec<Fields> r("HorizonProfile");
    r.required("points", &Fields::points).optional("sourcePath", &Fields::sourcePath, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

bool isSorted(const std::vector<HorizonPoint>& points) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i - 1].azimuthDeg > points[i].azimuthDeg) return false;
  }
  return true;
}

HorizonProfile::HorizonProfile(std::vector<HorizonPoint> points, std::optional<std::string> sourcePath)
    : points_(std::move(points)), sourcePath_(std::move(sourcePath)) {
  // The second copy of the points is made only when they are out of order. `sortedPoints` chooses
  // between the two vectors by this flag instead of a stored pointer, so a copied profile refers
  // to its own points.
  sortedIsPoints_ = isSorted(points_);
  if (!sortedIsPoints_) {
    sorted_ = points_;
    // The comparator must be a strict weak ordering even when an azimuth is NaN, which plain `<`
    // is not; hence `totalLess`. Being stable, the sort keeps points of equal azimuth in the order
    // they were supplied.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const HorizonPoint& x, const HorizonPoint& y) { return totalLess(x.azimuthDeg, y.azimuthDeg); });
  }
}

HorizonProfile HorizonProfile::parse(std::string_view text, std::optional<std::string> sourcePath) {
  // A byte-order mark would otherwise glue itself to the first azimuth and lose that line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::map<double, double> byAzimuth;  // -0.0 and 0.0 are one key, as are 10 and 1e1
  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  const auto refuse = [&](const char* what) {
    throw std::invalid_argument("Horizon file" + (sourcePath ? " " + *sourcePath : std::string()) + ", line " +
                                std::to_string(lineNumber) + ": " + what);
  };
  // `<=` lets the loop run once more at the very end, where it sees an empty line and skips it.
  // The step below then moves `pos` past size(), which ends the loop.
  while (pos <= text.size()) {
    ++lineNumber;
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trimBlank(text.substr(pos, end - pos));
    // CR LF counts as one line break, so the line number in a refusal matches what an editor
    // shows. In "10 5\r\n20 6" the break is at 4 and the next line starts at 6; a lone CR or LF
    // advances by one.
    pos = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
    if (line.empty() || line.front() == '#') continue;

    std::string_view pieces[2];
    std::size_t count = 0;
    // Counting goes on past two pieces so that longer lines can be told apart and skipped. A run
    // of separators counts as one. The comma is a separator too, so "12,5" is read as azimuth 12
    // and altitude 5, and "10 20 # wall" has four pieces and is skipped.
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t from = line.find_first_not_of("\t ,;", i);
      if (from == std::string_view::npos) break;
      std::size_t to = line.find_first_of("\t ,;", from);
      if (to == std::string_view::npos) to = line.size();
      if (count < 2) pieces[count] = line.substr(from, to - from);
      ++count;
      i = to;
    }
    if (count != 2) continue;
    const auto azimuth = text::parseDecimal(pieces[0]);
    const auto altitude = text::parseDecimal(pieces[1]);
    if (!azimuth || !altitude) continue;
    // Past the zenith an altitude would be interpolated into any value (1e308 into
    // infinity); an azimuth past 360 would be kept and never asked for.
    if (*altitude < -90.0 || *altitude > 90.0) refuse("the altitude is outside -90..90 degrees");
    if (*azimuth > 360.0) refuse("the azimuth is above 360 degrees");
    byAzimuth.insert_or_assign(*azimuth, *altitude);
  }
  // Must run before the points are copied out, since it adds the seam points to the map. The map
  // yields ascending azimuths, so the constructor finds them in order and makes no sorted copy.
  groom(byAzimuth);
  std::vector<HorizonPoint> points;
  points.reserve(byAzimuth.size());
  for (const auto& [az, alt] : byAzimuth) points.push_back({az, alt});
  return HorizonProfile(std::move(points), std::move(sourcePath));
}

double HorizonProfile::lowestAltitudeDeg() const {
  if (points_.empty()) return 0.0;
  double m = points_.front().altitudeDeg;
  for (const auto& p : points_) m = minOf(m, p.altitudeDeg);
  return m;
}

double HorizonProfile::highestAltitudeDeg() const {
  if (points_.empty()) return 0.0;
  double m = points_.front().altitudeDeg;
  for (const auto& p : points_) m = maxOf(m, p.altitudeDeg);
  return m;
}

double HorizonProfile::altitudeAtAzimuth(double azimuthDeg) const {
  const std::vector<HorizonPoint>& sorted = sortedPoints();
  if (sorted.empty()) return -std::numeric_limits<double>::infinity();
  const double az = foldDeg(azimuthDeg);
  // Finds the first point whose azimuth is not below `az`; its predecessor, if there is one, is
  // the neighbour on the lower side.
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), az,
                                   [](const HorizonPoint& p, double v) { return totalLess(p.azimuthDeg, v); });
  if (it != sorted.end() && !totalLess(az, it->azimuthDeg)) return it->altitudeDeg;  // exact match
  if (it == sorted.begin()) return sorted.front().altitudeDeg;
  if (it == sorted.end()) return sorted.back().altitudeDeg;
  // The exact match has already returned, so `az` lies strictly between the two azimuths and the
  // divisor is not zero. Between (90, 10) and (180, 40), azimuth 120 gives 10 + 30/90 * 30 = 20.
  const HorizonPoint& lo = *(it - 1);
  const HorizonPoint& hi = *it;
  return lo.altitudeDeg + (az - lo.azimuthDeg) / (hi.azimuthDeg - lo.azimuthDeg) * (hi.altitudeDeg - lo.altitudeDeg);
}

bool operator==(const HorizonProfile& a, const HorizonProfile& b) {
  // Compares the points as supplied, so the same points in another order make an unequal profile.
  // The sorted view follows from them and needs no comparison.
  return a.points_ == b.points_ && a.sourcePath_ == b.sourcePath_;
}

double altitudeFloorAt(const std::optional<HorizonProfile>& horizon, double floorDeg, double azimuthDeg) {
  // A horizon of 12 degrees under a floor of 30 gives 12, not 30. A single-point profile gives the
  // floor, although `altitudeAtAzimuth` on its own would return that point's altitude.
  if (horizon && horizon->isUsable()) return horizon->altitudeAtAzimuth(azimuthDeg);
  return floorDeg;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::HorizonProfile>::operator()(const vesperline::HorizonProfile& p) const noexcept {
  std::size_t h = 0x4807;
  for (const auto& pt : p.points()) h = vesperline::hashCombine(h, std::hash<vesperline::HorizonPoint>{}(pt));
  return vesperline::hashCombine(h, p.sourcePath() ? std::hash<std::string>{}(*p.sourcePath()) : 0);
}
