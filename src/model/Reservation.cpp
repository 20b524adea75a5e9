#include "model/Reservation.h"

#include "model/Schedule.h"
#include "model/UnicodeText.h"
#include "support/codec/Equality.h"

namespace vesperline {

const std::optional<std::vector<FilterPlan>>& Reservation::visitPlans() const {
  return visitPlansOnce.get([this]() -> std::optional<std::vector<FilterPlan>> {
    if (!visitCycle) return std::nullopt;
    return visitPlansOf(*visitCycle, visitDitherFrequencies);
  });
}

std::string Reservation::hostLabel() const {
  if (host) return host->displayName;
  if (hostName) return *hostName;
  return "target " + targetId;
}

bool Reservation::keptUnderWayAt(std::int64_t now) const {
  if (now <= startEpochSec || now >= endEpochSec) return false;
  if (kind == ReservationKinds::TRANSIT) return predictedIngressEpochSec && *predictedIngressEpochSec > now;
  return kind == ReservationKinds::VISIT;
}

bool operator==(const Reservation& a, const Reservation& b) {
  return a.id == b.id && a.kind == b.kind && a.targetId == b.targetId && sameTarget(a.host, b.host) &&
         a.startEpochSec == b.startEpochSec && a.endEpochSec == b.endEpochSec && a.filterName == b.filterName &&
         a.exposureSeconds == b.exposureSeconds && a.planetName == b.planetName &&
         sameOptionalDouble(a.maxAirmass, b.maxAirmass) && a.allowsMeridianFlip == b.allowsMeridianFlip &&
         a.hostRefusal == b.hostRefusal && a.hostName == b.hostName && a.defocusSteps == b.defocusSteps &&
         a.defaultFilterName == b.defaultFilterName && a.predictedIngressEpochSec == b.predictedIngressEpochSec &&
         a.predictedEgressEpochSec == b.predictedEgressEpochSec &&
         a.ephemerisUncertaintySec == b.ephemerisUncertaintySec && a.baselineSec == b.baselineSec &&
         a.darkSet == b.darkSet && sameOptionalDouble(a.peakCeilingFraction, b.peakCeilingFraction) &&
         a.exposureFinder == b.exposureFinder && a.maxExposureSec == b.maxExposureSec && a.binning == b.binning &&
         a.otherSite == b.otherSite && a.hostDisabled == b.hostDisabled && a.visitCycle == b.visitCycle &&
         a.visitDitherFrequencies == b.visitDitherFrequencies && a.visitStartPhase == b.visitStartPhase;
}

std::vector<FilterPlan> visitPlansOf(const ExposureCycle& cycle,
                                     const std::optional<std::vector<std::optional<std::int32_t>>>& ditherFrequencies) {
  std::vector<FilterPlan> plans;
  plans.reserve(cycle.units().size());
  for (std::size_t i = 0; i < cycle.units().size(); ++i) {
    const CycleUnit& u = cycle.units()[i];
    std::int32_t dither = 1;
    if (ditherFrequencies && i < ditherFrequencies->size() && (*ditherFrequencies)[i]) dither = *(*ditherFrequencies)[i];
    plans.emplace_back(u.filter(), 0, u.subSeconds(), u.gain(), u.offset(), dither, 0, 0, u.readoutMode());
  }
  return plans;
}

int compareReservations(const Reservation& a, const Reservation& b) {
  if (int c = unicode::compareUtf16(a.targetId, b.targetId); c != 0) return c;
  if (a.startEpochSec != b.startEpochSec) return a.startEpochSec < b.startEpochSec ? -1 : 1;
  return unicode::compareUtf16(a.id, b.id);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::Reservation>::operator()(const vesperline::Reservation& r) const noexcept {
  using vesperline::hashCombine;
  using vesperline::hashDouble;
  const auto str = [](const std::optional<std::string>& s) { return s ? std::hash<std::string>{}(*s) + 1 : 0; };
  const auto i32 = [](const std::optional<std::int32_t>& v) { return v ? std::hash<std::int32_t>{}(*v) + 1 : 0; };
  const auto i64 = [](const std::optional<std::int64_t>& v) { return v ? std::hash<std::int64_t>{}(*v) + 1 : 0; };
  const auto dbl = [](const std::optional<double>& v) { return v ? hashDouble(*v) + 1 : 0; };
  std::size_t h = std::hash<std::string>{}(r.id);
  h = hashCombine(h, std::hash<std::string>{}(r.kind));
  h = hashCombine(h, std::hash<std::string>{}(r.targetId));
  h = hashCombine(h, r.host ? std::hash<vesperline::Target>{}(*r.host) + 1 : 0);
  h = hashCombine(h, std::hash<std::int64_t>{}(r.startEpochSec));
  h = hashCombine(h, std::hash<std::int64_t>{}(r.endEpochSec));
  h = hashCombine(h, str(r.filterName));
  h = hashCombine(h, i32(r.exposureSeconds));
  h = hashCombine(h, str(r.planetName));
  h = hashCombine(h, dbl(r.maxAirmass));
  h = hashCombine(h, r.allowsMeridianFlip ? 1 : 0);
  h = hashCombine(h, str(r.hostRefusal));
  h = hashCombine(h, str(r.hostName));
  h = hashCombine(h, i32(r.defocusSteps));
  h = hashCombine(h, str(r.defaultFilterName));
  h = hashCombine(h, i64(r.predictedIngressEpochSec));
  h = hashCombine(h, i64(r.predictedEgressEpochSec));
  h = hashCombine(h, i64(r.ephemerisUncertaintySec));
  h = hashCombine(h, std::hash<std::int64_t>{}(r.baselineSec));
  h = hashCombine(h, r.darkSet ? std::hash<vesperline::TransitDarkSet>{}(*r.darkSet) + 1 : 0);
  h = hashCombine(h, dbl(r.peakCeilingFraction));
  h = hashCombine(h, str(r.exposureFinder));
  h = hashCombine(h, i32(r.maxExposureSec));
  h = hashCombine(h, i32(r.binning));
  h = hashCombine(h, str(r.otherSite));
  h = hashCombine(h, r.hostDisabled ? 1 : 0);
  h = hashCombine(h, r.visitCycle ? std::hash<vesperline::ExposureCycle>{}(*r.visitCycle) + 1 : 0);
  if (r.visitDitherFrequencies) {
    for (const auto& f : *r.visitDitherFrequencies) h = hashCombine(h, i32(f));
    h = hashCombine(h, r.visitDitherFrequencies->size() + 1);
  }
  return hashCombine(h, std::hash<std::int32_t>{}(r.visitStartPhase));
}
