/*
 * Maps reserved windows and the exposures of a visit's cycle to JSON keys. One record type serves
 * both transits and visits, so keys that suit only one kind are accepted on the other as well. The
 * reservation codec reaches the exposure records through its `exposures` list, and the comparison
 * and dark-set records through types declared with the transit config.
 */
#include "app/config/ReservationConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<VisitExposureConfig>& VisitExposureConfig::codec() {
  // A static local is initialised once, even when several threads call first, and is never
  // rebuilt, so callers may hold on to the reference.
  static const RecordCodec<VisitExposureConfig> c = [] {
    using V = VisitExposureConfig;
    RecordCodec<V> r("VisitExposureConfig");
    // No defaults are registered, so an exposure without `count` stays distinct from one that
    // states 1, and saving it does not add the key.
    r.optional("filter", &V::filter, Rule::PRESENT_ONLY)
        .optional("exposureSeconds", &V::exposureSeconds, Rule::PRESENT_ONLY)
        .optional("count", &V::count, Rule::PRESENT_ONLY)
        .optional("gain", &V::gain, Rule::PRESENT_ONLY)
        .optional("offset", &V::offset, Rule::PRESENT_ONLY)
        .optional("readoutMode", &V::readoutMode, Rule::PRESENT_ONLY)
        .optional("ditherFrequency", &V::ditherFrequency, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<ReservationConfig>& ReservationConfig::codec() {
  static const RecordCodec<ReservationConfig> c = [] {
    using R = ReservationConfig;
    RecordCodec<R> r("ReservationConfig");
    // `kind` is the one key with a default, so readers get a plain string and an entry without it
    // is a "transit". An unknown kind still decodes, since only the JSON type counts here. The
    // rest stay optional so that a missing value can be told from a stated one, such as no
    // `binning` from a binning of 1.
    r.optional("id", &R::id, Rule::PRESENT_ONLY)
        .withDefault("kind", &R::kind)
        .optional("targetId", &R::targetId, Rule::PRESENT_ONLY)
        .optional("windowStartUtc", &R::windowStartUtc, Rule::PRESENT_ONLY)
        .optional("windowEndUtc", &R::windowEndUtc, Rule::PRESENT_ONLY)
        .optional("planetName", &R::planetName, Rule::PRESENT_ONLY)
        .optional("predictedIngressUtc", &R::predictedIngressUtc, Rule::PRESENT_ONLY)
        .optional("predictedMidUtc", &R::predictedMidUtc, Rule::PRESENT_ONLY)
        .optional("predictedEgressUtc", &R::predictedEgressUtc, Rule::PRESENT_ONLY)
        .optional("ephemerisSource", &R::ephemerisSource, Rule::PRESENT_ONLY)
        .optional("ephemerisDate", &R::ephemerisDate, Rule::PRESENT_ONLY)
        .optional("ephemerisUncertaintySec", &R::ephemerisUncertaintySec, Rule::PRESENT_ONLY)
        .optional("baselineMinutes", &R::baselineMinutes, Rule::PRESENT_ONLY)
        .optional("filter", &R::filter, Rule::PRESENT_ONLY)
        .optional("exposureSeconds", &R::exposureSeconds, Rule::PRESENT_ONLY)
        .optional("maxAirmass", &R::maxAirmass, Rule::PRESENT_ONLY)
        .optional("allowsMeridianFlip", &R::allowsMeridianFlip, Rule::PRESENT_ONLY)
        .optional("note", &R::note, Rule::PRESENT_ONLY)
        .optional("defocusSteps", &R::defocusSteps, Rule::PRESENT_ONLY)
        .optional("comparisons", &R::comparisons, Rule::PRESENT_ONLY)
        .optional("darkSet", &R::darkSet, Rule::PRESENT_ONLY)
        .optional("peakCeilingFraction", &R::peakCeilingFraction, Rule::PRESENT_ONLY)
        .optional("exposureFinder", &R::exposureFinder, Rule::PRESENT_ONLY)
        .optional("maxExposureSec", &R::maxExposureSec, Rule::PRESENT_ONLY)
        .optional("binning", &R::binning, Rule::PRESENT_ONLY)
        .optional("siteId", &R::siteId, Rule::PRESENT_ONLY)
        .optional("exposures", &R::exposures, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline
