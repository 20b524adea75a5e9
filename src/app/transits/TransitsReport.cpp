/*
 * Maps the report's structs to JSON keys and turns a finished report into text. Each struct has
 * one codec that pairs key names with members, and the header's equality operators use the same
 * codec, so a member left out of it would be missing from both the JSON and the comparison.
 * Encoding starts at the root report and reaches the site, elements, filters, dark set and
 * candidate rows nested in it. Rounding is separate: it has to happen before a value is stored in
 * a row.
 */
#include "app/transits/TransitsReport.h"

#include <cmath>

#include "support/json/Json.h"

namespace vesperline::transits {

using codec::Rule;

const codec::RecordCodec<TransitsSite>& TransitsSite::codec() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The language makes this initialization happen once even when several threads call
  // together. The other codecs here follow the same pattern.
  static const codec::RecordCodec<TransitsSite> c = [] {
    using R = TransitsSite;
    codec::RecordCodec<R> r("TransitsSite");
    r.required("latitude", &R::latitudeDeg)
        .required("longitude", &R::longitudeDeg)
        .required("elevationMeters", &R::elevationMeters)
        .optional("timezoneId", &R::timezoneId)
        .optional("id", &R::id)
        .optional("source", &R::source);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitsElementsSource>& TransitsElementsSource::codec() {
  static const codec::RecordCodec<TransitsElementsSource> c = [] {
    using R = TransitsElementsSource;
    codec::RecordCodec<R> r("TransitsElementsSource");
    r.required("source", &R::source).required("fetchedAtUtc", &R::fetchedAtUtc).required("planetCount", &R::planetCount);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitsFilter>& TransitsFilter::codec() {
  static const codec::RecordCodec<TransitsFilter> c = [] {
    using R = TransitsFilter;
    codec::RecordCodec<R> r("TransitsFilter");
    r.required("name", &R::name).required("listedExposures", &R::listedExposures);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitsDarkSet>& TransitsDarkSet::codec() {
  static const codec::RecordCodec<TransitsDarkSet> c = [] {
    using R = TransitsDarkSet;
    codec::RecordCodec<R> r("TransitsDarkSet");
    // The explicit rule on each optional key keeps an empty value out of the JSON even though the
    // report is encoded with defaults written. An optional added here without PRESENT_ONLY would
    // not follow the set's convention of leaving absent settings out.
    r.optional("gain", &R::gain, Rule::PRESENT_ONLY)
        .optional("offset", &R::offset, Rule::PRESENT_ONLY)
        .optional("readoutMode", &R::readoutMode, Rule::PRESENT_ONLY)
        .optional("temperatureC", &R::temperatureC, Rule::PRESENT_ONLY)
        .withDefault("exposures", &R::exposures, Rule::ALWAYS)
        .optional("readoutModeName", &R::readoutModeName, Rule::PRESENT_ONLY)
        .optional("toType", &R::toType, Rule::PRESENT_ONLY)
        .optional("incomplete", &R::incomplete, Rule::PRESENT_ONLY)
        .optional("binning", &R::binning, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitsCandidateRow>& TransitsCandidateRow::codec() {
  static const codec::RecordCodec<TransitsCandidateRow> c = [] {
    using R = TransitsCandidateRow;
    codec::RecordCodec<R> r("TransitsCandidateRow");
    // Nothing here rounds or formats. The fields with a fixed number of decimals and the UTC texts
    // must already be in their final form when the row is filled, since they are registered
    // exactly as stored.
    r.required("planetName", &R::planetName)
        .optional("hostName", &R::hostName)
        .required("raDeg", &R::raDeg)
        .required("decDeg", &R::decDeg)
        .optional("hostVMag", &R::hostVMag)
        .optional("depthMmag", &R::depthMmag)
        .required("durationMinutes", &R::durationMinutes)
        .optional("exoClockPriority", &R::exoClockPriority)
        .required("predictedIngressUtc", &R::predictedIngressUtc)
        .required("predictedMidUtc", &R::predictedMidUtc)
        .required("predictedEgressUtc", &R::predictedEgressUtc)
        .required("windowStartUtc", &R::windowStartUtc)
        .required("windowEndUtc", &R::windowEndUtc)
        .optional("uncertaintyMinutes", &R::uncertaintyMinutes)
        .required("maxAltitudeDeg", &R::maxAltitudeDeg)
        .required("observableFraction", &R::observableFraction)
        .required("feasible", &R::feasible)
        .optional("reasonId", &R::reasonId)
        .optional("reason", &R::reason)
        .required("ephemerisSource", &R::ephemerisSource)
        .required("ephemerisDate", &R::ephemerisDate)
        .required("epoch", &R::epoch)
        .required("t0BjdTdb", &R::t0BjdTdb)
        .required("periodDays", &R::periodDays);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitsReportFile>& TransitsReportFile::codec() {
  static const codec::RecordCodec<TransitsReportFile> c = [] {
    using R = TransitsReportFile;
    codec::RecordCodec<R> r("TransitsReportFile");
    // The keys registered with a default take it from the struct's initializers: version 1, no
    // filters, and the choices 30 and 60. They still appear in the text when they hold those
    // values, because encodeReport asks for defaults to be written.
    r.withDefault("formatVersion", &R::formatVersion)
        .required("status", &R::status)
        .optional("message", &R::message)
        .required("nightDate", &R::nightDate)
        .required("site", &R::site)
        .required("twilight", &R::twilight)
        .optional("darkStartUtc", &R::darkStartUtc)
        .optional("darkEndUtc", &R::darkEndUtc)
        .optional("shallowestTransitMmag", &R::shallowestTransitMmag)
        .required("baselineMinutes", &R::baselineMinutes)
        .required("setupShoulderMinutes", &R::setupShoulderMinutes)
        .required("uncertaintySigmas", &R::uncertaintySigmas)
        .required("elements", &R::elements)
        .required("notes", &R::notes)
        .required("candidates", &R::candidates)
        .withDefault("filters", &R::filters)
        .optional("defaultFilter", &R::defaultFilter)
        .optional("darkSet", &R::darkSet)
        .withDefault("baselineMinutesChoices", &R::baselineMinutesChoices);
    return r;
  }();
  return c;
}

double roundedTo(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // The test below is negated so that it also catches NaN: NaN and the infinities come back
  // unchanged. With 2 decimals the cut-off lies near 4.5e13, where the scaled value reaches 2^52.
  const double scaled = v * scale;
  // From 2^52 on a double has no fraction left to round, and the scaled value could
  // overflow to infinity: such a value is its own rounding.
  if (!(std::fabs(scaled) < 0x1p52)) return v;
  // The tie is decided on the scaled binary value, not on the decimal digits as typed: 1.005 to 2
  // places scales to just under 100.5, so the floor gives 100 and the result is 1, not 1.01.
  return std::floor(scaled + 0.5) / scale;
}

// Non-finite numbers are not filtered out earlier by roundedTo, so a NaN or infinity in a field
// shows up here as an exception and no text is returned.
std::string encodeReport(const TransitsReportFile& report) {
  return json::writePretty(codec::encode(report, codec::EncodeOptions{.writeDefaults = true}));
}

}  // namespace vesperline::transits
