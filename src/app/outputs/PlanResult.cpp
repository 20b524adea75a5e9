/*
 * Turns the verdict of a planning run into a JSON file beside the plan. In writeResult, publishing
 * comes first, its reports become diagnostics lines, and the drained diagnostics go into a copy of
 * the caller's record, which is then written to the path from resultPathFor. Lines added to the
 * diagnostics after that call cannot reach this file. A failed write comes back as an outcome,
 * after an attempt to remove any older result at the same path.
 */
#include "app/outputs/PlanResult.h"

#include <system_error>

#include "store/Fallback.h"
#include "store/SharedStores.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/log/Log.h"

const std::vector<std::pair<vesperline::outputs::PlanStatus, std::string>>&
vesperline::codec::EnumNames<vesperline::outputs::PlanStatus>::values() {
  using vesperline::outputs::PlanStatus;
  // These texts are what scripts reading the result file compare against, so treat them as part of
  // its format.
  static const std::vector<std::pair<PlanStatus, std::string>> v{{PlanStatus::PLANNED, "PLANNED"},
                                                                 {PlanStatus::NOTHING_TO_PLAN, "NOTHING_TO_PLAN"},
                                                                 {PlanStatus::NO_DARK_TIME, "NO_DARK_TIME"},
                                                                 {PlanStatus::NO_FORECAST, "NO_FORECAST"}};
  return v;
}

namespace vesperline::outputs {

namespace {

constexpr const char* LOGGER = log::PROGRAM_LOGGER;

// True when a regular file (not a folder) is at the path.
bool fileIsThere(const std::filesystem::path& path) {
  // The error_code overload makes a path that cannot be examined answer false instead of throwing,
  // which matters because writeResult calls this while it is already handling a failure.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

}  // namespace

const codec::RecordCodec<PlanResult>& PlanResult::codec() {
  static const codec::RecordCodec<PlanResult> c = [] {
    using R = PlanResult;
    codec::RecordCodec<R> r("PlanResult");
    // A key need not match its member's name: siteLatitudeDeg is stored as "siteLatitude" and
    // siteLongitudeDeg as "siteLongitude". Rename members freely, but a changed key breaks readers
    // of the file.
    r.required("status", &R::status)
        .required("nightDate", &R::nightDate)
        .optional("windowStartUtc", &R::windowStartUtc)
        .optional("windowEndUtc", &R::windowEndUtc)
        .withDefault("targetCount", &R::targetCount)
        .withDefault("plannedSubframes", &R::plannedSubframes)
        .optional("utilization", &R::utilization)
        .optional("quality", &R::quality)
        .optional("generationsCompleted", &R::generationsCompleted)
        .optional("budgetBound", &R::budgetBound)
        .optional("forecastSource", &R::forecastSource)
        .optional("planFile", &R::planFile)
        .optional("selectionMode", &R::selectionMode)
        .optional("planStrategy", &R::planStrategy)
        .optional("horizonSource", &R::horizonSource)
        .optional("message", &R::message)
        .optional("liveConditions", &R::liveConditions)
        .optional("nightsRequested", &R::nightsRequested)
        .optional("nightsSolved", &R::nightsSolved)
        .optional("binCount", &R::binCount)
        .optional("precomputeMillis", &R::precomputeMillis)
        .optional("overfill", &R::overfill)
        .optional("reservationNotes", &R::reservationNotes)
        .optional("movingTargetNotes", &R::movingTargetNotes)
        .optional("movingExportNotes", &R::movingExportNotes)
        .optional("siteId", &R::siteId)
        .optional("siteLatitude", &R::siteLatitudeDeg)
        .optional("siteLongitude", &R::siteLongitudeDeg)
        .optional("siteSource", &R::siteSource)
        .optional("siteNotes", &R::siteNotes)
        .optional("diagnostics", &R::diagnostics);
    return r;
  }();
  return c;
}

std::filesystem::path resultPathFor(const std::filesystem::path& planFile) {
  // The plan's extension stays, unlike in the authorship marker's name, so tonight.json and
  // tonight.txt get separate result files.
  return files::withSuffix(planFile, ".result.json");
}

PlanResult withSite(const PlanResult& result, const run::RunSite& site) { return run::stampedWithSite(result, site); }

std::optional<std::vector<run::PublishReport>> publishDirtySharedStores() {
  return store::SharedStores::instance().publishDirtyNow();
}

WriteOutcome writeResult(const std::filesystem::path& planFile, const PlanResult& result,
                         run::RunDiagnostics& diagnostics, const PublishDirtyStores& publish) {
  // A failed publishing gives no line; the result is written all the same.
  const std::optional<std::vector<run::PublishReport>> reports =
      publish ? store::orNone([&] { return publish(); }) : std::nullopt;
  // Must come before the drain below, or the publish lines would be missing from this run's
  // record.
  for (const std::string& line : run::RunDiagnostics::publishLines(reports)) diagnostics.add(line);

  PlanResult record = result;
  // Comparing the optional with false holds only when it contains false; an absent value and true
  // are both left as they are.
  if (record.overfill == false) record.overfill = std::nullopt;  // the key only ever says that it happened
  std::vector<std::string> lines = diagnostics.drain();
  // An empty list becomes an absent value, so the key is left out, and anything the caller had put
  // in this field is overwritten either way.
  record.diagnostics = lines.empty() ? std::nullopt : std::optional(std::move(lines));

  const std::filesystem::path path = resultPathFor(planFile);
  // Encoding happens inside the guarded call too, so a record that cannot be encoded takes the
  // same path as a file that cannot be written.
  auto refused = refusedWrite([&] { writeOutputFile(path, cliJson::write(record)); }, [&](const std::exception& e) {
    const std::string reason = path.string() + ": " + failures::messageOrNull(e);
    log::warn(LOGGER, "Could not write result file: " + reason);
    std::string line = "Could not write result file: " + reason;
    // An earlier run's verdict must not stand beside the plan as if it were this one's.
    if (fileIsThere(path)) {
      // Deletion reports no error, so looking again is how a file that stayed is noticed. A folder
      // at this path fails the first check and is never touched.
      files::deleteIfExists(path);
      if (fileIsThere(path)) {
        line += "\nThe result file " + path.string() +
                " left by an earlier run could not be removed; it does not describe this run.";
      }
    }
    // The line may hold a second sentence about the file left behind, while the reason carries
    // only the path and the write's own error.
    return WriteFailed{line, path, reason};
  });
  if (refused) return *std::move(refused);
  return Written{path};
}

}  // namespace vesperline::outputs
