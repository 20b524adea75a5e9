#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

// The JSON reply of the 7Timer ASTRO product. Keys are matched exactly; every field may
// be absent. Records compare by value; text forms list the fields in order, "null" for
// an absent one.
namespace vesperline::forecast {

struct SevenTimerWind {
  std::optional<std::string> direction;
  std::optional<std::int32_t> speed;

  friend bool operator==(const SevenTimerWind& a, const SevenTimerWind& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<SevenTimerWind>& codec();
};

// One forecast step.
struct SevenTimerEntry {
  std::optional<std::int32_t> timepoint;     // hours after the run's init
  std::optional<std::int32_t> cloudcover;    // code 1..9
  std::optional<std::int32_t> seeing;        // code 1..8, 1 best
  std::optional<std::int32_t> transparency;  // code 1..8, 1 best
  std::optional<std::int32_t> liftedIndex;   // "lifted_index"
  std::optional<std::int32_t> rh2m;
  std::optional<SevenTimerWind> wind10m;
  std::optional<std::int32_t> temp2m;
  std::optional<std::string> precType;  // "prec_type"

  friend bool operator==(const SevenTimerEntry& a, const SevenTimerEntry& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<SevenTimerEntry>& codec();
};

struct SevenTimerResponse {
  std::optional<std::string> product;
  std::optional<std::string> init;  // the model run, "yyyyMMddHH" in UTC
  std::optional<std::vector<SevenTimerEntry>> dataseries;

  friend bool operator==(const SevenTimerResponse& a, const SevenTimerResponse& b) { return codec().equal(a, b); }
  static const codec::RecordCodec<SevenTimerResponse>& codec();
};

}  // namespace vesperline::forecast
