#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "app/run/RunDiagnostics.h"
#include "support/codec/Codec.h"
#include "support/time/Clock.h"

// The authorship marker beside a plan file: it tells whoever replans tonight that a
// rule-based strategy made the plan, not the genetic optimiser. Written for a rule-based
// plan, deleted for a genetic one; this program never reads it.
namespace vesperline::outputs {

enum class PlanAuthor { GA, MANUAL, GENERATED };

}  // namespace vesperline::outputs

template <>
struct vesperline::codec::EnumNames<vesperline::outputs::PlanAuthor> {
  static const std::vector<std::pair<vesperline::outputs::PlanAuthor, std::string>>& values();
};

namespace vesperline::outputs {

// Keys in order: `authoredBy` (required), `planName` and `strategyId` (text or null,
// always written), `exportedAtUtc` (required; ISO-8601 with Z).
struct PlanAuthorship {
  PlanAuthor authoredBy = PlanAuthor::GENERATED;
  std::optional<std::string> planName;    // the strategy's label ("Dispatch")
  std::optional<std::string> strategyId;  // the strategy's id ("dispatch")
  std::string exportedAtUtc;

  static const codec::RecordCodec<PlanAuthorship>& codec();
  friend bool operator==(const PlanAuthorship& a, const PlanAuthorship& b) { return codec().equal(a, b); }
};

class PlanAuthorshipSidecar {
 public:
  // The plan file's name without its extension (everything before the last '.'; the
  // whole name when it has none) with ".authorship.json" appended, in the plan's folder:
  // tonight.json -> tonight.authorship.json, andromeda.mosaic.json ->
  // andromeda.mosaic.authorship.json, plan -> plan.authorship.json, .json -> .authorship.json.
  static std::filesystem::path sidecarPathFor(const std::filesystem::path& planFile);

  // The marker as written: pretty, four spaces, every key (null for an absent name or id).
  static std::string text(const PlanAuthorship& authorship);

  // Writes the marker, replacing any earlier one whole. Throws what the write throws.
  static void save(const std::filesystem::path& planFile, const PlanAuthorship& authorship);

  // Deletes the marker if there is one; a marker that cannot be deleted stays, and nothing
  // is reported.
  static void clear(const std::filesystem::path& planFile);

  // The marker of a plan made by a rule-based strategy, stamped now by `wallClock` (the
  // computer's clock, not the reproducible-run "now").
  static PlanAuthorship generated(const std::string& strategyLabel, const std::string& strategyId,
                                  const Clock& wallClock);

  // Marks a rule-based plan for the command labelled `commandLabel` ("Plan"). When the
  // marker cannot be saved: logs the warning "Could not write the plan-authorship marker:
  // <message>", adds the authorship-marker line to `diagnostics`, and answers a failure
  // whose line is the standard-error warning "<label> — WARNING: could not mark this plan
  // as <strategy label>-authored (<message>). The plan itself is fine, but Replan may
  // treat tonight as optimizer-authored and re-solve it." The run goes on either way.
  static WriteOutcome markRuleBased(const std::string& commandLabel, const std::filesystem::path& planFile,
                                    const std::string& strategyLabel, const std::string& strategyId,
                                    run::RunDiagnostics& diagnostics, const Clock& wallClock);
};

}  // namespace vesperline::outputs
