/*
 * Ties the four stored transit records to their keys and decides whether a comparison star is
 * complete enough to use. Each table is built on first use and also serves its struct's
 * operator==. The comparisons record nests the star and proposal records, so a change to either of
 * those tables also changes what is stored and compared for the whole.
 */
#include "app/config/TransitConfig.h"

#include <cmath>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

bool ComparisonStarConfig::complete() const {
  // Presence is tested before the value is read, so an absent number counts as not finite; NaN and
  // the infinities fail as well.
  auto finite = [](const std::optional<double>& x) { return x && std::isfinite(*x); };
  // The order matters: && stops at the first failure, so `decDeg` is dereferenced only after it is
  // known to be present. Both poles pass: -90.0 and 90.0 are accepted, 90.5 is not. Colour,
  // designation and source have no say.
  return finite(raDeg) && finite(decDeg) && finite(vMag) && *decDeg >= -90.0 && *decDeg <= 90.0;
}

const RecordCodec<ComparisonStarConfig>& ComparisonStarConfig::codec() {
  static const RecordCodec<ComparisonStarConfig> c = [] {
    using S = ComparisonStarConfig;
    RecordCodec<S> r("ComparisonStarConfig");
    // A member added to the struct needs a row here as well, or it is neither stored nor compared.
    r.optional("designation", &S::designation, Rule::PRESENT_ONLY)
        .optional("raDeg", &S::raDeg, Rule::PRESENT_ONLY)
        .optional("decDeg", &S::decDeg, Rule::PRESENT_ONLY)
        .optional("vMag", &S::vMag, Rule::PRESENT_ONLY)
        .optional("bMinusV", &S::bMinusV, Rule::PRESENT_ONLY)
        .optional("source", &S::source, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<ComparisonProposalConfig>& ComparisonProposalConfig::codec() {
  static const RecordCodec<ComparisonProposalConfig> c = [] {
    using P = ComparisonProposalConfig;
    RecordCodec<P> r("ComparisonProposalConfig");
    r.optional("kind", &P::kind, Rule::PRESENT_ONLY)
        .optional("positionAngleDeg", &P::positionAngleDeg, Rule::PRESENT_ONLY)
        .optional("centerRaDeg", &P::centerRaDeg, Rule::PRESENT_ONLY)
        .optional("centerDecDeg", &P::centerDecDeg, Rule::PRESENT_ONLY)
        .optional("inField", &P::inField, Rule::PRESENT_ONLY)
        .optional("atHostRotationInField", &P::atHostRotationInField, Rule::PRESENT_ONLY)
        .optional("hostPositionAngleDeg", &P::hostPositionAngleDeg, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<TransitComparisonsConfig>& TransitComparisonsConfig::codec() {
  static const RecordCodec<TransitComparisonsConfig> c = [] {
    using T = TransitComparisonsConfig;
    RecordCodec<T> r("TransitComparisonsConfig");
    // `stars` is an optional list, not a list with a default, because that is what keeps an absent
    // list apart from an empty one.
    r.optional("fetchedUtc", &T::fetchedUtc, Rule::PRESENT_ONLY)
        .optional("source", &T::source, Rule::PRESENT_ONLY)
        .optional("variablesSource", &T::variablesSource, Rule::PRESENT_ONLY)
        .optional("hostRaDeg", &T::hostRaDeg, Rule::PRESENT_ONLY)
        .optional("hostDecDeg", &T::hostDecDeg, Rule::PRESENT_ONLY)
        .optional("hostPmRaMasYr", &T::hostPmRaMasYr, Rule::PRESENT_ONLY)
        .optional("hostPmDecMasYr", &T::hostPmDecMasYr, Rule::PRESENT_ONLY)
        .optional("hostPositionEpochYear", &T::hostPositionEpochYear, Rule::PRESENT_ONLY)
        .optional("hostVMag", &T::hostVMag, Rule::PRESENT_ONLY)
        .optional("hostBMinusV", &T::hostBMinusV, Rule::PRESENT_ONLY)
        .optional("stars", &T::stars, Rule::PRESENT_ONLY)
        .optional("proposal", &T::proposal, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<TransitDarkSetConfig>& TransitDarkSetConfig::codec() {
  static const RecordCodec<TransitDarkSetConfig> c = [] {
    using D = TransitDarkSetConfig;
    RecordCodec<D> r("TransitDarkSetConfig");
    // The lists are optional for the same reason as `stars` above: an empty list is a stored
    // answer, an absent one is no answer.
    r.optional("gain", &D::gain, Rule::PRESENT_ONLY)
        .optional("offset", &D::offset, Rule::PRESENT_ONLY)
        .optional("readoutMode", &D::readoutMode, Rule::PRESENT_ONLY)
        .optional("temperatureC", &D::temperatureC, Rule::PRESENT_ONLY)
        .optional("exposures", &D::exposures, Rule::PRESENT_ONLY)
        .optional("readoutModeName", &D::readoutModeName, Rule::PRESENT_ONLY)
        .optional("toType", &D::toType, Rule::PRESENT_ONLY)
        .optional("guessed", &D::guessed, Rule::PRESENT_ONLY)
        .optional("none", &D::none, Rule::PRESENT_ONLY)
        .optional("binning", &D::binning, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline
