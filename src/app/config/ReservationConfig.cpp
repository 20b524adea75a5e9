#include "app/config/ReservationConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<VisitExposureConfig>& VisitExposureConfig::codec() {
  static const RecordCodec<VisitExposureConfig> c = [] {
    using V = VisitExposureConfig;
    RecordCodec<V> r("VisitExposureConfig");
    r.optional("filter", &V::filter, Rule::PresentOnly)
        .optional("exposureSeconds", &V::exposureSeconds, Rule::PresentOnly)
        .optional("count", &V::count, Rule::PresentOnly)
        .optional("gain", &V::gain, Rule::PresentOnly)
        .optional("offset", &V::offset, Rule::PresentOnly)
        .optional("readoutMode", &V::readoutMode, Rule::PresentOnly)
        .optional("ditherFrequency", &V::ditherFrequency, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<ReservationConfig>& ReservationConfig::codec() {
  static const RecordCodec<ReservationConfig> c = [] {
    using R = ReservationConfig;
    RecordCodec<R> r("ReservationConfig");
    r.optional("id", &R::id, Rule::PresentOnly)
        .withDefault("kind", &R::kind)
        .optional("targetId", &R::targetId, Rule::PresentOnly)
        .optional("windowStartUtc", &R::windowStartUtc, Rule::PresentOnly)
        .optional("windowEndUtc", &R::windowEndUtc, Rule::PresentOnly)
        .optional("planetName", &R::planetName, Rule::PresentOnly)
        .optional("predictedIngressUtc", &R::predictedIngressUtc, Rule::PresentOnly)
        .optional("predictedMidUtc", &R::predictedMidUtc, Rule::PresentOnly)
        .optional("predictedEgressUtc", &R::predictedEgressUtc, Rule::PresentOnly)
        .optional("ephemerisSource", &R::ephemerisSource, Rule::PresentOnly)
        .optional("ephemerisDate", &R::ephemerisDate, Rule::PresentOnly)
        .optional("ephemerisUncertaintySec", &R::ephemerisUncertaintySec, Rule::PresentOnly)
        .optional("baselineMinutes", &R::baselineMinutes, Rule::PresentOnly)
        .optional("filter", &R::filter, Rule::PresentOnly)
        .optional("exposureSeconds", &R::exposureSeconds, Rule::PresentOnly)
        .optional("maxAirmass", &R::maxAirmass, Rule::PresentOnly)
        .optional("allowsMeridianFlip", &R::allowsMeridianFlip, Rule::PresentOnly)
        .optional("note", &R::note, Rule::PresentOnly)
        .optional("defocusSteps", &R::defocusSteps, Rule::PresentOnly)
        .optional("comparisons", &R::comparisons, Rule::PresentOnly)
        .optional("darkSet", &R::darkSet, Rule::PresentOnly)
        .optional("peakCeilingFraction", &R::peakCeilingFraction, Rule::PresentOnly)
        .optional("exposureFinder", &R::exposureFinder, Rule::PresentOnly)
        .optional("maxExposureSec", &R::maxExposureSec, Rule::PresentOnly)
        .optional("binning", &R::binning, Rule::PresentOnly)
        .optional("siteId", &R::siteId, Rule::PresentOnly)
        .optional("exposures", &R::exposures, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline
