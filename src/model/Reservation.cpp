/*
 * Derives what a reservation record can tell about itself without a session: its filter plans,
 * text form, label, under-way test, place in a list and hash. The plans come from the free
 * function visitPlansOf, which the record reaches through its cache, so the work is done on the
 * first read. The text form passes nested records to local helpers and lists its fields by hand,
 * while the hash and equality share the header's field tuple; a new field therefore has to be
 * added in both places.
 */
#include "model/Reservation.h"

#include "support/codec/Codec.h"

#include "model/Schedule.h"
#include "support/text/UnicodeText.h"
#include "base/Doubles.h"

namespace vesperline {

const std::optional<std::vector<FilterPlan>>& Reservation::visitPlans() const {
  // The lambda reads the cycle and the dither frequencies at the first call. A change made to
  // either after that would not reach the list, which is why changes go through a fresh copy.
  return visitPlansOnce.get([this]() -> std::optional<std::vector<FilterPlan>> {
    if (!visitCycle) return std::nullopt;
    return visitPlansOf(*visitCycle, visitDitherFrequencies);
  });
}

namespace {

template <class T>
std::string fieldText(const T& v) {
  return codec::Traits<T>::text(v);
}

std::string darkSetText(const TransitDarkSet& d) {
  return "TransitDarkSet(gain=" + fieldText(d.gain) + ", offset=" + fieldText(d.offset) +
         ", readoutMode=" + fieldText(d.readoutMode) + ", temperatureC=" + fieldText(d.temperatureC) +
         ", exposures=" + fieldText(d.exposures) + ", readoutModeName=" + fieldText(d.readoutModeName) +
         ", toType=" + fieldText(d.toType.names()) + ", none=" + fieldText(d.none.names()) +
         ", binning=" + fieldText(d.binning) + ")";
}

std::string cycleText(const ExposureCycle& c) {
  std::string units;
  for (const CycleUnit& u : c.units()) {
    // Units appear by filter name alone, so two cycles that differ only in sub length or gain give
    // the same text.
    if (!units.empty()) units += ", ";
    units += u.filter().name();
  }
  return "ExposureCycle(units=[" + units + "], order=" + fieldText(c.order()) + ")";
}

}  // namespace

std::string Reservation::text() const {
  std::string out = "Reservation(id=" + id;
  out += ", kind=" + kind;
  out += ", targetId=" + targetId;
  out += ", host=" + (host ? host->displayName : std::string("null"));
  out += ", startEpochSec=" + fieldText(startEpochSec);
  out += ", endEpochSec=" + fieldText(endEpochSec);
  out += ", filterName=" + fieldText(filterName);
  out += ", exposureSeconds=" + fieldText(exposureSeconds);
  out += ", planetName=" + fieldText(planetName);
  out += ", maxAirmass=" + fieldText(maxAirmass);
  out += ", allowsMeridianFlip=" + fieldText(allowsMeridianFlip);
  out += ", hostRefusal=" + fieldText(hostRefusal);
  out += ", hostName=" + fieldText(hostName);
  out += ", defocusSteps=" + fieldText(defocusSteps);
  out += ", defaultFilterName=" + fieldText(defaultFilterName);
  out += ", predictedIngressEpochSec=" + fieldText(predictedIngressEpochSec);
  out += ", predictedEgressEpochSec=" + fieldText(predictedEgressEpochSec);
  out += ", ephemerisUncertaintySec=" + fieldText(ephemerisUncertaintySec);
  out += ", baselineSec=" + fieldText(baselineSec);
  out += ", darkSet=" + (darkSet ? darkSetText(*darkSet) : std::string("null"));
  out += ", peakCeilingFraction=" + fieldText(peakCeilingFraction);
  out += ", exposureFinder=" + fieldText(exposureFinder);
  out += ", maxExposureSec=" + fieldText(maxExposureSec);
  out += ", binning=" + fieldText(binning);
  out += ", otherSite=" + fieldText(otherSite);
  out += ", hostDisabled=" + fieldText(hostDisabled);
  out += ", visitCycle=" + (visitCycle ? cycleText(*visitCycle) : std::string("null"));
  out += ", visitDitherFrequencies=" + fieldText(visitDitherFrequencies);
  out += ", visitStartPhase=" + fieldText(visitStartPhase);
  out += ")";
  return out;
}

std::string Reservation::hostLabel() const {
  if (host) return host->displayName;
  if (hostName) return *hostName;
  return "target " + targetId;
}

bool Reservation::keptUnderWayAt(std::int64_t now) const {
  // Both ends are exclusive. With a window of 1000 to 4600, a replan at 1000 still has the whole
  // window ahead and gets false, while 1001 goes on to the test by kind.
  if (now <= startEpochSec || now >= endEpochSec) return false;
  // A transit without a predicted ingress is not kept, and an ingress exactly at now counts as
  // past.
  if (kind == ReservationKinds::TRANSIT) return predictedIngressEpochSec && *predictedIngressEpochSec > now;
  return kind == ReservationKinds::VISIT;
}

std::vector<FilterPlan> visitPlansOf(const ExposureCycle& cycle,
                                     const std::optional<std::vector<std::optional<std::int32_t>>>& ditherFrequencies) {
  std::vector<FilterPlan> plans;
  plans.reserve(cycle.units().size());
  for (std::size_t i = 0; i < cycle.units().size(); ++i) {
    const CycleUnit& u = cycle.units()[i];
    std::int32_t dither = 1;
    // The list may be absent, shorter than the cycle or hold empty entries; each case leaves 1.
    // For three units, the list {3, none} gives 3, 1, 1.
    if (ditherFrequencies && i < ditherFrequencies->size() && (*ditherFrequencies)[i]) dither = *(*ditherFrequencies)[i];
    plans.emplace_back(u.filter(), 0, u.subSeconds(), u.gain(), u.offset(), dither, 0, 0, u.readoutMode());
  }
  return plans;
}

int compareReservations(const Reservation& a, const Reservation& b) {
  if (int c = text::compareUtf16(a.targetId, b.targetId); c != 0) return c;
  // Compared rather than subtracted, because the difference of two 64-bit times may not fit the
  // int result.
  if (a.startEpochSec != b.startEpochSec) return a.startEpochSec < b.startEpochSec ? -1 : 1;
  return text::compareUtf16(a.id, b.id);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::Reservation>::operator()(const vesperline::Reservation& r) const noexcept {
  // The cache is not among the fields, so reading the plans of a stored key does not change its
  // hash.
  return vesperline::hashFields(r.fields());
}
