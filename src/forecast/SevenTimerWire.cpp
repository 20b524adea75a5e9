#include "forecast/SevenTimerWire.h"

namespace vesperline::forecast {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SevenTimerWind>& SevenTimerWind::codec() {
  using R = SevenTimerWind;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerWind");
    r.optional("direction", &R::direction, Rule::PresentOnly).optional("speed", &R::speed, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<SevenTimerEntry>& SevenTimerEntry::codec() {
  using R = SevenTimerEntry;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerEntry");
    r.optional("timepoint", &R::timepoint, Rule::PresentOnly)
        .optional("cloudcover", &R::cloudcover, Rule::PresentOnly)
        .optional("seeing", &R::seeing, Rule::PresentOnly)
        .optional("transparency", &R::transparency, Rule::PresentOnly)
        .optional("lifted_index", &R::liftedIndex, Rule::PresentOnly)
        .optional("rh2m", &R::rh2m, Rule::PresentOnly)
        .optional("wind10m", &R::wind10m, Rule::PresentOnly)
        .optional("temp2m", &R::temp2m, Rule::PresentOnly)
        .optional("prec_type", &R::precType, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<SevenTimerResponse>& SevenTimerResponse::codec() {
  using R = SevenTimerResponse;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("SevenTimerResponse");
    r.optional("product", &R::product, Rule::PresentOnly)
        .optional("init", &R::init, Rule::PresentOnly)
        .optional("dataseries", &R::dataseries, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline::forecast
