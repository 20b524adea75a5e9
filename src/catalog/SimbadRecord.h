#pragma once

#include <optional>
#include <string>

#include "support/codec/Codec.h"
#include "support/json/Json.h"

namespace vesperline::catalog {

// What one catalogue lookup yields: the object's main identifier, position, type, two
// magnitudes and size.
struct SimbadRecord {
  std::string mainId;  // exactly as the catalogue writes it (runs of blanks included)
  double raDeg = 0.0;
  double decDeg = 0.0;
  std::string otype;  // empty when the catalogue gives none
  std::optional<double> vMag;
  std::optional<double> bMag;
  std::optional<double> sizeArcmin;  // major axis

  // The seven keys in this order, each written every time (null for an absent value).
  static const codec::RecordCodec<SimbadRecord>& codec();

  // Reads a record object: all seven keys are required (the optional values may be
  // null) and any other key is refused. Throws codec::DecodeError.
  static SimbadRecord fromJson(const json::Value& v);
  // The record object; throws codec::EncodeError for a number that is not finite.
  json::Value toJson() const;
  // Whether the position can be planned: a right ascension within 0..360 and a
  // declination within -90..90 (the catalogue writes no other).
  bool hasUsablePosition() const;

  friend bool operator==(const SimbadRecord& a, const SimbadRecord& b) { return codec().equal(a, b); }
};

}  // namespace vesperline::catalog
