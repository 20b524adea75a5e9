/*
 * Ties the fields of the API's request and reply to their JSON keys, one table per record, built
 * on first use and shared from then on. The records' equality operators compare through these same
 * tables, so a field needs its entry here to count in comparison as well as in the JSON. A reply
 * reaches the other tables through its fields: the hourly list holds HourlyEntry records, whose
 * weather values are AstroValue records.
 */
#include "forecast/AstrosphericWire.h"

namespace vesperline::forecast {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<AstrosphericRequest>& AstrosphericRequest::codec() {
  using R = AstrosphericRequest;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstrosphericRequest");
    // The mask belongs to the entry added just before it, so it must directly follow the key's.
    r.required("APIKey", &R::apiKey)
        .masked()
        .required("Latitude", &R::latitudeDeg)
        .required("Longitude", &R::longitudeDeg)
        .optional("Variables", &R::variables, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<AstroValue>& AstroValue::codec() {
  using R = AstroValue;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstroValue");
    r.optional("ActualValue", &R::actualValue, Rule::PRESENT_ONLY)
        .optional("ValueColor", &R::valueColor, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<HourlyEntry>& HourlyEntry::codec() {
  using R = HourlyEntry;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("HourlyEntry");
    r.optional("UTCForecastHour", &R::utcForecastHour, Rule::PRESENT_ONLY)
        .optional("HourOffset", &R::hourOffset, Rule::PRESENT_ONLY)
        .optional("Cloud", &R::cloud, Rule::PRESENT_ONLY)
        .optional("Transparency", &R::transparency, Rule::PRESENT_ONLY)
        .optional("Seeing", &R::seeing, Rule::PRESENT_ONLY)
        .optional("Wind", &R::wind, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<AstrosphericResponse>& AstrosphericResponse::codec() {
  using R = AstrosphericResponse;
  static const RecordCodec<R> c = [] {
    RecordCodec<R> r("AstrosphericResponse");
    // With no required key, a reply stating only its credits still decodes, leaving hourlyForecast
    // unset.
    r.optional("HourlyForecast", &R::hourlyForecast, Rule::PRESENT_ONLY)
        .optional("APICreditCostOfCall", &R::apiCreditCostOfCall, Rule::PRESENT_ONLY)
        .optional("APICreditsRemaining", &R::apiCreditsRemaining, Rule::PRESENT_ONLY)
        .optional("APICreditsRemainingToday", &R::apiCreditsRemainingToday, Rule::PRESENT_ONLY)
        .optional("ModelTime", &R::modelTime, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline::forecast
