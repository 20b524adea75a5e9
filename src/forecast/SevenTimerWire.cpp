/*
 * Binds the JSON keys of a 7Timer reply to the record members, one codec per struct, each built on
 * first use and then shared by all callers. The structs' equality operators go through these same
 * codecs, so a new member must be listed here to take part in comparison.
 */
#include "forecast/SevenTimerWire.h"

namespace vesperline::forecast {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SevenTimerWind>& SevenTimerWind::codec() {
  using R = SevenTimerWind;
  // Initialised once even when threads race to the first call; the lambda finishes the field list
  // before the const codec becomes visible.
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerWind");
    r.optional("direction", &R::direction, Rule::PRESENT_ONLY).optional("speed", &R::speed, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<SevenTimerEntry>& SevenTimerEntry::codec() {
  using R = SevenTimerEntry;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerEntry");
    // Keys follow the reply's spelling, so "lifted_index" fills liftedIndex and "prec_type" fills
    // precType.
    r.optional("timepoint", &R::timepoint, Rule::PRESENT_ONLY)
        .optional("cloudcover", &R::cloudcover, Rule::PRESENT_ONLY)
        .optional("seeing", &R::seeing, Rule::PRESENT_ONLY)
        .optional("transparency", &R::transparency, Rule::PRESENT_ONLY)
        .optional("lifted_index", &R::liftedIndex, Rule::PRESENT_ONLY)
        .optional("rh2m", &R::rh2m, Rule::PRESENT_ONLY)
        .optional("wind10m", &R::wind10m, Rule::PRESENT_ONLY)
        .optional("temp2m", &R::temp2m, Rule::PRESENT_ONLY)
        .optional("prec_type", &R::precType, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<SevenTimerResponse>& SevenTimerResponse::codec() {
  using R = SevenTimerResponse;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerResponse");
    // Optional even for init and dataseries: their absence is reported later, by
    // SevenTimerProvider::toForecastSlots.
    r.optional("product", &R::product, Rule::PRESENT_ONLY)
        .optional("init", &R::init, Rule::PRESENT_ONLY)
        .optional("dataseries", &R::dataseries, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline::forecast
