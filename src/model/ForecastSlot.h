#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/codec/Codec.h"

namespace vesperline {

// One forecast hour on the scales every source converts to. No range is enforced: each
// source delivers its values on these scales (a cloud cover outside 0..100 can still
// arrive; see frameWeightOfCloud).
struct ForecastSlot {
  std::int64_t epochSec = 0;       // the hour's instant, UTC epoch seconds
  std::int32_t cloudCoverPct = 0;  // percent
  std::int32_t transparency = 0;   // 1..8, 8 best
  std::int32_t seeing = 0;         // 1..8, 8 best
  std::int32_t windSpeedKmh = 0;
  // The source had no seeing for this hour; `seeing` holds its fill-in value.
  bool seeingAbsent = false;

  friend bool operator==(const ForecastSlot&, const ForecastSlot&) = default;

  // JSON form: the five numbers always, "seeingAbsent" only when true (or when the
  // writer writes defaults).
  static const codec::RecordCodec<ForecastSlot>& codec();
};

// The share of a frame that counts under this cloud cover: 1 - cloud/100, held to 0..1.
// A slot may carry a cloud cover outside 0..100 (the Astrospheric source keeps what the
// service sends), and such a value must neither make a frame count negative, which
// would add to the work still wanted, nor count more than one frame.
inline double frameWeightOfCloud(std::int32_t cloudCoverPct) {
  const double w = 1.0 - static_cast<double>(cloudCoverPct) / 100.0;
  return w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
}

// "ForecastSlot(epochSec=…, cloudCoverPct=…, transparency=…, seeing=…, windSpeedKmh=…)";
// `seeingAbsent` is not shown.
std::string toString(const ForecastSlot& slot);

}  // namespace vesperline

// The text form of a slot is its own, not the field table's.
template <>
struct vesperline::codec::Traits<vesperline::ForecastSlot> {
  using T = vesperline::ForecastSlot;
  static T decode(const json::Value& v, const DecodeOptions& o) { return T::codec().decode(v, o); }
  static json::Value encode(const T& t, const EncodeOptions& o) { return T::codec().encode(t, o); }
  static bool equal(const T& a, const T& b) { return a == b; }
  static std::size_t hash(const T& t);
  static std::string text(const T& t) { return vesperline::toString(t); }
  static TypeRef describe() { return T::codec().describe(); }
};

template <>
struct std::hash<vesperline::ForecastSlot> {
  std::size_t operator()(const vesperline::ForecastSlot& s) const noexcept {
    return vesperline::codec::Traits<vesperline::ForecastSlot>::hash(s);
  }
};
