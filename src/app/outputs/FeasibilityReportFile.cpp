/*
 * Converts the optimizer's feasibility diagnosis into the record that is saved as JSON, and saves
 * it. toReportFile flattens each target through outcomeOf and builds the rows, withSite adds the
 * site to a finished record, and writeFeasibilityReport encodes the record and turns an exception
 * into a WriteFailed. The codec ties the record's fields to their keys.
 */
#include "app/outputs/FeasibilityReportFile.h"
#include "support/failures/Failures.h"

#include <numeric>

namespace vesperline::outputs {

namespace {

// Copies what a row needs out of the optimizer's types; `t.target` must point to a living target.
TargetFeasibilityEntry::TargetOutcome outcomeOf(const optimizer::TargetFeasibility& t) {
  TargetFeasibilityEntry::TargetOutcome o;
  o.name = t.target->dso.displayName();
  o.schedulable = t.isSchedulable();
  // The 64-bit start value makes the sum 64-bit. Nights of 3600, 0 and 5400 seconds give 9000, a
  // total over all nights, unlike the longest single stretch below.
  o.feasibleSeconds =
      std::accumulate(t.feasibleSecondsByNight.begin(), t.feasibleSecondsByNight.end(), std::int64_t{0});
  o.bestUninterruptedSeconds = t.bestUninterruptedFeasibleSec();
  o.minimumImagingMinutes = t.target->minimumImagingTimeMinutes;
  o.meetsMinimumImagingTime = t.meetsMinimumImagingTime();
  for (const optimizer::FilterFeasibility& f : t.filters) {
    o.filters.push_back({f.filterPlan.filter.name(), f.feasibleBins(), optimizer::toString(f.primaryReason())});
  }
  return o;
}

}  // namespace

const codec::RecordCodec<FeasibilityReportFile>& FeasibilityReportFile::codec() {
  static const codec::RecordCodec<FeasibilityReportFile> c = [] {
    using R = FeasibilityReportFile;
    codec::RecordCodec<R> r("FeasibilityReportFile");
    // The order of these calls is the order of the keys. Key and field names can differ:
    // siteLatitudeDeg is stored as "siteLatitude".
    r.required("status", &R::status)
        .optional("nightDate", &R::nightDate)
        .withDefault("nightCount", &R::nightCount)
        .optional("message", &R::message)
        .withDefault("targets", &R::targets)
        .optional("reservations", &R::reservations)
        .optional("movingTargets", &R::movingTargets)
        .optional("siteId", &R::siteId)
        .optional("siteLatitude", &R::siteLatitudeDeg)
        .optional("siteLongitude", &R::siteLongitudeDeg)
        .optional("siteSource", &R::siteSource)
        .optional("siteNotes", &R::siteNotes);
    return r;
  }();
  return c;
}

FeasibilityReportFile toReportFile(const optimizer::FeasibilityReport& report, PlanStatus status,
                                   const std::optional<std::string>& nightDate) {
  // Collected before any row is built, because each row is made with the complete list of names.
  std::vector<std::string> contested;
  for (const optimizer::TargetFeasibility& t : report.insufficientContiguousTime()) {
    contested.push_back(t.target->dso.displayName());
  }
  FeasibilityReportFile file;
  file.status = status;
  file.nightDate = nightDate;
  file.nightCount = report.nightCount;
  for (const optimizer::TargetFeasibility& t : report.targets) {
    file.targets.push_back(TargetFeasibilityEntry::of(outcomeOf(t), contested));
  }
  // Left absent when there are none, since an empty list would count as a value of the optional.
  if (!report.reservations.empty()) file.reservations = report.reservations;
  return file;
}

FeasibilityReportFile withSite(const FeasibilityReportFile& report, const run::RunSite& site) {
  return run::stampedWithSite(report, site);
}

WriteOutcome writeFeasibilityReport(const std::filesystem::path& path, const FeasibilityReportFile& report) {
  // The record is encoded before writeOutputFile is entered, so a number that cannot be encoded
  // throws while the earlier file is still untouched.
  auto refused = refusedWrite([&] { writeOutputFile(path, cliJson::write(report)); }, [&](const std::exception& e) {
    const std::string reason = failures::notWrittenReason(path, e);
    // The reason is passed twice, inside the full message and on its own, so a caller can use it
    // without taking the text apart.
    return WriteFailed{"Could not write the feasibility report to " + path.string() + ": " + reason, path, reason};
  });
  if (refused) return *std::move(refused);
  return Written{path};
}

}  // namespace vesperline::outputs
