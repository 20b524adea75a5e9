#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// The altitude of the local horizon at one azimuth (degrees, azimuth from north through
// east). Any double is accepted.
struct HorizonPoint {
  double azimuthDeg = 0.0;
  double altitudeDeg = 0.0;

  static const codec::RecordCodec<HorizonPoint>& codec();
  friend bool operator==(const HorizonPoint& a, const HorizonPoint& b) {
    return sameDouble(a.azimuthDeg, b.azimuthDeg) && sameDouble(a.altitudeDeg, b.altitudeDeg);
  }
};

// Whether `points` are in azimuth order: no azimuth greater than the next one (equal
// neighbours are in order; a comparison with NaN never counts as out of order).
bool isSorted(const std::vector<HorizonPoint>& points);

// The local horizon of a site: points as supplied (neither sorted nor completed nor
// checked) and the file they were parsed from. Immutable; the azimuth-sorted view is
// derived once, at construction, so concurrent readers share it without locking.
class HorizonProfile {
 public:
  HorizonProfile() = default;
  explicit HorizonProfile(std::vector<HorizonPoint> points, std::optional<std::string> sourcePath = std::nullopt);

  // Reads the text of a horizon file: one "azimuth altitude" pair per line (tab, space,
  // comma or semicolon between them), "#" comments, a later equal azimuth replacing an
  // earlier one; the result is in ascending azimuth and completed with points at 0 and
  // 360. Throws std::invalid_argument when fewer than two distinct azimuths were read,
  // or, naming the file and the line, for a point whose altitude is outside -90..90 or
  // whose azimuth is above 360.
  static HorizonProfile parse(std::string_view text, std::optional<std::string> sourcePath = std::nullopt);

  const std::vector<HorizonPoint>& points() const { return points_; }
  const std::optional<std::string>& sourcePath() const { return sourcePath_; }

  // `points` ordered by azimuth (stable, total order of doubles: -0.0 before 0.0, NaN
  // last); `points` itself when already in order.
  const std::vector<HorizonPoint>& sortedPoints() const { return sortedIsPoints_ ? points_ : sorted_; }
  bool isUsable() const { return points_.size() >= 2; }
  // Extremes of the altitudes; 0.0 for no points, NaN when an altitude is NaN.
  double lowestAltitudeDeg() const;
  double highestAltitudeDeg() const;

  // The horizon's altitude at `azimuthDeg` (taken modulo 360): linear between the
  // neighbouring points, flat beyond the first and last point (no interpolation across
  // north), negative infinity for an empty profile.
  double altitudeAtAzimuth(double azimuthDeg) const;

  friend bool operator==(const HorizonProfile& a, const HorizonProfile& b);

  // The fields as the JSON form has them.
  struct Fields {
    std::vector<HorizonPoint> points;
    std::optional<std::string> sourcePath;
  };
  static const codec::RecordCodec<Fields>& fieldsCodec();

 private:
  std::vector<HorizonPoint> points_;
  std::optional<std::string> sourcePath_;
  bool sortedIsPoints_ = true;
  std::vector<HorizonPoint> sorted_;  // only when `points_` is out of order
};

// The altitude floor at an azimuth: the horizon's altitude there when a usable horizon
// is given, else `floorDeg`. The horizon replaces the floor; the two are never combined.
double altitudeFloorAt(const std::optional<HorizonProfile>& horizon, double floorDeg, double azimuthDeg);

}  // namespace vesperline

template <>
struct std::hash<vesperline::HorizonPoint> {
  std::size_t operator()(const vesperline::HorizonPoint& p) const noexcept {
    return vesperline::hashCombine(vesperline::hashDouble(p.azimuthDeg), vesperline::hashDouble(p.altitudeDeg));
  }
};

template <>
struct std::hash<vesperline::HorizonProfile> {
  std::size_t operator()(const vesperline::HorizonProfile& p) const noexcept;
};

template <>
struct vesperline::codec::Traits<vesperline::HorizonProfile> {
  using Profile = vesperline::HorizonProfile;
  static Profile decode(const json::Value& v, const DecodeOptions& o) {
    auto f = Profile::fieldsCodec().decode(v, o);
    return Profile(std::move(f.points), std::move(f.sourcePath));
  }
  static json::Value encode(const Profile& p, const EncodeOptions& o) {
    return Profile::fieldsCodec().encode(Profile::Fields{p.points(), p.sourcePath()}, o);
  }
  static bool equal(const Profile& a, const Profile& b) { return a == b; }
  static std::size_t hash(const Profile& p) { return std::hash<Profile>{}(p); }
  static std::string text(const Profile& p) {
    return Profile::fieldsCodec().text(Profile::Fields{p.points(), p.sourcePath()});
  }
  static TypeRef describe() { return Profile::fieldsCodec().describe(); }
};
