#pragma once

#include <optional>
#include <string>

#include "support/codec/Codec.h"

namespace vesperline {

// Osculating heliocentric elements of a comet or asteroid. Nothing is checked: any
// combination of values is kept and written back, and an absent value is never written
// (not even as null), so elements with no values are `{}`.
struct OrbitalElementsConfig {
  std::optional<double> epochJdTdb;  // epoch of osculation, Julian Date (TDB)
  std::optional<double> e;           // eccentricity
  std::optional<double> q;           // perihelion distance, au
  std::optional<double> a;           // semi-major axis, au
  std::optional<double> i;           // inclination, degrees
  std::optional<double> om;          // longitude of the ascending node, degrees
  std::optional<double> w;           // argument of perihelion, degrees
  std::optional<double> ma;          // mean anomaly at the epoch, degrees
  std::optional<double> tp;          // time of perihelion, Julian Date (TDB)
  std::optional<std::string> orbitId;
  std::optional<bool> nonGravitational;

  static const codec::RecordCodec<OrbitalElementsConfig>& codec();
  friend bool operator==(const OrbitalElementsConfig& lhs, const OrbitalElementsConfig& rhs) {
    return codec().equal(lhs, rhs);
  }
};

// The `motion` of a comet or asteroid target: the body's kind and names, its elements
// and its brightness parameters. Every key is written only when it holds a value.
struct MotionConfig {
  std::optional<std::string> kind;  // "comet" or "asteroid", compared exactly
  std::optional<std::string> designation;
  std::optional<std::string> orbitalsName;
  std::optional<OrbitalElementsConfig> elements;
  std::optional<std::string> source;
  std::optional<std::string> fetchedAtUtc;
  std::optional<double> m1;  // comet total-magnitude parameter
  std::optional<double> k1;  // comet magnitude slope
  std::optional<double> h;   // asteroid absolute magnitude
  std::optional<double> g;   // asteroid slope

  // True exactly when `kind` is "comet" (case and blanks count).
  bool isComet() const { return kind && *kind == "comet"; }

  static const codec::RecordCodec<MotionConfig>& codec();
  friend bool operator==(const MotionConfig& a, const MotionConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
