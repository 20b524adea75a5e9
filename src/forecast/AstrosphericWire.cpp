#include "forecast/AstrosphericWire.h"

namespace vesperline::forecast {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<AstrosphericRequest>& AstrosphericRequest::codec() {
  using R = AstrosphericRequest;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstrosphericRequest");
    r.required("APIKey", &R::apiKey)
        .masked()
        .required("Latitude", &R::latitude)
        .required("Longitude", &R::longitude)
        .optional("Variables", &R::variables, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<AstroValue>& AstroValue::codec() {
  using R = AstroValue;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstroValue");
    r.optional("ActualValue", &R::actualValue, Rule::PresentOnly)
        .optional("ValueColor", &R::valueColor, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<HourlyEntry>& HourlyEntry::codec() {
  using R = HourlyEntry;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("HourlyEntry");
    r.optional("UTCForecastHour", &R::utcForecastHour, Rule::PresentOnly)
        .optional("HourOffset", &R::hourOffset, Rule::PresentOnly)
        .optional("Cloud", &R::cloud, Rule::PresentOnly)
        .optional("Transparency", &R::transparency, Rule::PresentOnly)
        .optional("Seeing", &R::seeing, Rule::PresentOnly)
        .optional("Wind", &R::wind, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<AstrosphericResponse>& AstrosphericResponse::codec() {
  using R = AstrosphericResponse;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstrosphericResponse");
    r.optional("HourlyForecast", &R::hourlyForecast, Rule::PresentOnly)
        .optional("APICreditCostOfCall", &R::apiCreditCostOfCall, Rule::PresentOnly)
        .optional("APICreditsRemaining", &R::apiCreditsRemaining, Rule::PresentOnly)
        .optional("APICreditsRemainingToday", &R::apiCreditsRemainingToday, Rule::PresentOnly)
        .optional("ModelTime", &R::modelTime, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline::forecast
