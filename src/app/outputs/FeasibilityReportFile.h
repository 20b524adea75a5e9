#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config/TargetFeasibilityEntry.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "app/outputs/PlanStatus.h"
#include "optimizer/Feasibility.h"
#include "support/codec/Codec.h"

// The file the feasibility command writes: per target whether, how long and, if not, why
// it can be imaged over the diagnosed nights; early outcomes carry a status and a message
// and no rows. Compact JSON, keys at their default left out.
namespace vesperline::outputs {

struct FeasibilityReportFile {
  PlanStatus status = PlanStatus::PLANNED;
  std::optional<std::string> nightDate;  // "YYYY-MM-DD"
  std::int32_t nightCount = 0;
  std::optional<std::string> message;  // early outcomes only
  std::vector<TargetFeasibilityEntry> targets;
  std::optional<std::vector<std::string>> reservations;
  std::optional<std::vector<std::string>> movingTargets;
  std::optional<std::string> siteId;
  std::optional<double> siteLatitudeDeg;
  std::optional<double> siteLongitudeDeg;
  std::optional<std::string> siteSource;
  std::optional<std::vector<std::string>> siteNotes;

  // The 12 keys in file order; only `status` is required on reading.
  static const codec::RecordCodec<FeasibilityReportFile>& codec();
  friend bool operator==(const FeasibilityReportFile& a, const FeasibilityReportFile& b) { return codec().equal(a, b); }
};

// The diagnosis as a file record: one row per target in the diagnosis's order (see
// TargetFeasibilityEntry for reason, blocked filters and `contested`, which goes by the
// sky object's display name), `nightCount`, and the reservation lines when there are
// any. Moving-target notes and site keys stay absent.
FeasibilityReportFile toReportFile(const optimizer::FeasibilityReport& report, PlanStatus status,
                                   const std::optional<std::string>& nightDate);

// A copy with siteId .. siteNotes set from the run's site (`siteNotes` only when there
// is a note); the other keys keep their values.
FeasibilityReportFile withSite(const FeasibilityReportFile& report, const run::RunSite& site);

// Writes the report compact over `path` exactly as given, whole. On failure the outcome's
// line is "Could not write the feasibility report to <path>: <message>"; the command
// prints it on standard error and exits with exitCodeOf(outcome). A report that cannot be
// encoded leaves an earlier file at the path as it was.
WriteOutcome writeFeasibilityReport(const std::filesystem::path& path, const FeasibilityReportFile& report);

}  // namespace vesperline::outputs
