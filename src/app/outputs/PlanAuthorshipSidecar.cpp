/*
 * Builds, names, writes and deletes the small JSON marker that stands beside a plan file. Both
 * save and clear take the marker's path from sidecarPathFor, so one finds what the other wrote.
 * For a rule-based plan, markRuleBased stamps a GENERATED record, saves it, and turns a failed
 * write into a log warning, a diagnostics line and a returned outcome instead of an exception.
 */
#include "app/outputs/PlanAuthorshipSidecar.h"

#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"

const std::vector<std::pair<vesperline::outputs::PlanAuthor, std::string>>&
vesperline::codec::EnumNames<vesperline::outputs::PlanAuthor>::values() {
  using vesperline::outputs::PlanAuthor;
  // These texts stand for the enum values in the marker, so changing one changes what readers of
  // the file meet.
  static const std::vector<std::pair<PlanAuthor, std::string>> v{
      {PlanAuthor::GA, "GA"}, {PlanAuthor::MANUAL, "MANUAL"}, {PlanAuthor::GENERATED, "GENERATED"}};
  return v;
}

namespace vesperline::outputs {

const codec::RecordCodec<PlanAuthorship>& PlanAuthorship::codec() {
  // Built once, on first use, and shared by reference afterwards. The calls follow the key order
  // the header documents for the file; keep the two in step.
  static const codec::RecordCodec<PlanAuthorship> c = [] {
    using R = PlanAuthorship;
    codec::RecordCodec<R> r("PlanAuthorship");
    r.required("authoredBy", &R::authoredBy)
        .optional("planName", &R::planName)
        .optional("strategyId", &R::strategyId)
        .required("exportedAtUtc", &R::exportedAtUtc);
    return r;
  }();
  return c;
}

std::filesystem::path PlanAuthorshipSidecar::sidecarPathFor(const std::filesystem::path& planFile) {
  // The name is cut by hand: std::filesystem's stem() keeps ".json" whole as a name.
  const std::string name = planFile.filename().string();
  // Only the last dot counts: for "m31.v2.json" it is at index 6, which leaves "m31.v2". For
  // ".json" it is at index 0, so the stem is empty and the marker is named just
  // ".authorship.json".
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return planFile.parent_path() / (stem + ".authorship.json");
}

std::string PlanAuthorshipSidecar::text(const PlanAuthorship& authorship) {
  return writePrettyWithDefaults(authorship);
}

void PlanAuthorshipSidecar::save(const std::filesystem::path& planFile, const PlanAuthorship& authorship) {
  // An exception from encoding or writing passes through to the caller; markRuleBased is where it
  // becomes an outcome.
  writeOutputFile(sidecarPathFor(planFile), text(authorship));
}

void PlanAuthorshipSidecar::clear(const std::filesystem::path& planFile) {
  // Clearing is best effort (deleteIfExists ignores its errors): a marker that stays only
  // makes a replan more careful.
  files::deleteIfExists(sidecarPathFor(planFile));
}

PlanAuthorship PlanAuthorshipSidecar::generated(const std::string& strategyLabel, const std::string& strategyId,
                                                const Clock& wallClock) {
  return PlanAuthorship{PlanAuthor::GENERATED, strategyLabel, strategyId, text::formatInstant(wallClock.now())};
}

WriteOutcome PlanAuthorshipSidecar::markRuleBased(const std::string& commandLabel,
                                                  const std::filesystem::path& planFile,
                                                  const std::string& strategyLabel, const std::string& strategyId,
                                                  run::RunDiagnostics& diagnostics, const Clock& wallClock) {
  const std::filesystem::path path = sidecarPathFor(planFile);
  // The record is built and stamped inside the guarded call, so a failure there is handled like a
  // failed write.
  auto refused = refusedWrite([&] { save(planFile, generated(strategyLabel, strategyId, wallClock)); },
                              [&](const std::exception& e) {
    // The reason is worded once, so the log, the diagnostics, the printed line and the outcome all
    // give the same one.
    const std::string reason = failures::notWrittenReason(path, e);
    log::warn(log::PROGRAM_LOGGER, "Could not write the plan-authorship marker: " + reason);
    diagnostics.add(run::RunDiagnostics::authorshipMarkerLine(strategyLabel, reason));
    return WriteFailed{commandLabel + " \u2014 WARNING: could not mark this plan as " + strategyLabel +
                           "-authored (" + reason +
                           "). The plan itself is fine, but Replan may treat tonight as optimizer-authored and "
                           "re-solve it.",
                       path, reason};
  });
  // A value here means the save failed; an empty optional means the marker is on disk.
  if (refused) return *std::move(refused);
  return Written{path};
}

}  // namespace vesperline::outputs
