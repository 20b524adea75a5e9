/*
 * Gives a forecast hour its JSON field table, its text form and its hash. `Traits<ForecastSlot>`
 * joins them: decoding and encoding go through the table, while text and hash use the hand-written
 * functions here, so a new field has to be added to each of them separately.
 */
#include "model/ForecastSlot.h"

namespace vesperline {

const codec::RecordCodec<ForecastSlot>& ForecastSlot::codec() {
  static const codec::RecordCodec<ForecastSlot> c = [] {
    codec::RecordCodec<ForecastSlot> r("ForecastSlot");
    r.required("epochSec", &ForecastSlot::epochSec)
        .required("cloudCoverPct", &ForecastSlot::cloudCoverPct)
        .required("transparency", &ForecastSlot::transparency)
        .required("seeing", &ForecastSlot::seeing)
        .required("windSpeedKmh", &ForecastSlot::windSpeedKmh)
        .withDefault("seeingAbsent", &ForecastSlot::seeingAbsent);
    return r;
  }();
  return c;
}

std::string toString(const ForecastSlot& slot) {
  return "ForecastSlot(epochSec=" + std::to_string(slot.epochSec) +
         ", cloudCoverPct=" + std::to_string(slot.cloudCoverPct) +
         ", transparency=" + std::to_string(slot.transparency) + ", seeing=" + std::to_string(slot.seeing) +
         ", windSpeedKmh=" + std::to_string(slot.windSpeedKmh) + ")";
}

}  // namespace vesperline

// Folds in the same six fields that the defaulted operator== compares, so equal slots hash equal.
// `seeingAbsent` counts too: two slots that differ only there are unequal, although toString
// prints them alike.
std::size_t vesperline::codec::Traits<vesperline::ForecastSlot>::hash(const T& t) {
  std::size_t h = std::hash<std::int64_t>{}(t.epochSec);
  h = hashCombine(h, std::hash<std::int32_t>{}(t.cloudCoverPct));
  h = hashCombine(h, std::hash<std::int32_t>{}(t.transparency));
  h = hashCombine(h, std::hash<std::int32_t>{}(t.seeing));
  h = hashCombine(h, std::hash<std::int32_t>{}(t.windSpeedKmh));
  return hashCombine(h, t.seeingAbsent ? 1231 : 1237);
}
