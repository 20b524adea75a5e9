#include "app/config/TransitConfig.h"

#include <cmath>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

bool ComparisonStarConfig::complete() const {
  auto finite = [](const std::optional<double>& x) { return x && std::isfinite(*x); };
  return finite(raDeg) && finite(decDeg) && finite(vMag) && *decDeg >= -90.0 && *decDeg <= 90.0;
}

const RecordCodec<ComparisonStarConfig>& ComparisonStarConfig::codec() {
  static const RecordCodec<ComparisonStarConfig> c = [] {
    using S = ComparisonStarConfig;
    RecordCodec<S> r("ComparisonStarConfig");
    r.optional("designation", &S::designation, Rule::PresentOnly)
        .optional("raDeg", &S::raDeg, Rule::PresentOnly)
        .optional("decDeg", &S::decDeg, Rule::PresentOnly)
        .optional("vMag", &S::vMag, Rule::PresentOnly)
        .optional("bMinusV", &S::bMinusV, Rule::PresentOnly)
        .optional("source", &S::source, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<ComparisonProposalConfig>& ComparisonProposalConfig::codec() {
  static const RecordCodec<ComparisonProposalConfig> c = [] {
    using P = ComparisonProposalConfig;
    RecordCodec<P> r("ComparisonProposalConfig");
    r.optional("kind", &P::kind, Rule::PresentOnly)
        .optional("positionAngleDeg", &P::positionAngleDeg, Rule::PresentOnly)
        .optional("centerRaDeg", &P::centerRaDeg, Rule::PresentOnly)
        .optional("centerDecDeg", &P::centerDecDeg, Rule::PresentOnly)
        .optional("inField", &P::inField, Rule::PresentOnly)
        .optional("atHostRotationInField", &P::atHostRotationInField, Rule::PresentOnly)
        .optional("hostPositionAngleDeg", &P::hostPositionAngleDeg, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<TransitComparisonsConfig>& TransitComparisonsConfig::codec() {
  static const RecordCodec<TransitComparisonsConfig> c = [] {
    using T = TransitComparisonsConfig;
    RecordCodec<T> r("TransitComparisonsConfig");
    r.optional("fetchedUtc", &T::fetchedUtc, Rule::PresentOnly)
        .optional("source", &T::source, Rule::PresentOnly)
        .optional("variablesSource", &T::variablesSource, Rule::PresentOnly)
        .optional("hostRaDeg", &T::hostRaDeg, Rule::PresentOnly)
        .optional("hostDecDeg", &T::hostDecDeg, Rule::PresentOnly)
        .optional("hostPmRaMasYr", &T::hostPmRaMasYr, Rule::PresentOnly)
        .optional("hostPmDecMasYr", &T::hostPmDecMasYr, Rule::PresentOnly)
        .optional("hostPositionEpochYear", &T::hostPositionEpochYear, Rule::PresentOnly)
        .optional("hostVMag", &T::hostVMag, Rule::PresentOnly)
        .optional("hostBMinusV", &T::hostBMinusV, Rule::PresentOnly)
        .optional("stars", &T::stars, Rule::PresentOnly)
        .optional("proposal", &T::proposal, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<TransitDarkSetConfig>& TransitDarkSetConfig::codec() {
  static const RecordCodec<TransitDarkSetConfig> c = [] {
    using D = TransitDarkSetConfig;
    RecordCodec<D> r("TransitDarkSetConfig");
    r.optional("gain", &D::gain, Rule::PresentOnly)
        .optional("offset", &D::offset, Rule::PresentOnly)
        .optional("readoutMode", &D::readoutMode, Rule::PresentOnly)
        .optional("temperatureC", &D::temperatureC, Rule::PresentOnly)
        .optional("exposures", &D::exposures, Rule::PresentOnly)
        .optional("readoutModeName", &D::readoutModeName, Rule::PresentOnly)
        .optional("toType", &D::toType, Rule::PresentOnly)
        .optional("guessed", &D::guessed, Rule::PresentOnly)
        .optional("none", &D::none, Rule::PresentOnly)
        .optional("binning", &D::binning, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline
