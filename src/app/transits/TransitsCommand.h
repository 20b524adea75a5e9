#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/config/Refusal.h"
#include "app/config/SessionConfig.h"
#include "app/config/SessionConfigReader.h"
#include "app/loader/SiteResolver.h"
#include "app/transits/TransitsReport.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/text/Iso8601.h"
#include "transit/TransitElementsRefresh.h"
#include "transit/TransitElementsStore.h"
#include "transit/TransitPredictor.h"

// The `transits` command: which exoplanet transits could this rig observe from the
// resolved site on one night, and why not the others. It keeps no state; reserve-transit
// borrows `nightInputs`, `readCache` and `baselineSecOf`.
namespace vesperline::transits {

namespace TransitsCommand {

// The resolved inputs of one transit night.
struct NightInputs {
  Location location;
  OptimizationCriteria criteria;
  text::LocalDate night;
  loader::ResolvedSite site;

  // "NightInputs(location=…, criteria=…, night=…, site=…)"; diagnostics only.
  std::string text() const;
  // All four fields, the site member by member.
  friend bool operator==(const NightInputs& a, const NightInputs& b);
};

// The finished report and its JSON text.
struct Wrote {
  TransitsReportFile report;
  std::string json;
};
// A message for the user.
using Failed = Refusal;
using Outcome = Result<Wrote>;

inline constexpr std::int32_t FORMAT_VERSION = 1;
inline constexpr std::int32_t SETUP_SHOULDER_MINUTES = 10;
inline constexpr double UNCERTAINTY_SIGMAS = 2.0;
inline constexpr const char* NO_ELEMENTS_MESSAGE =
    "No transit elements are cached; run transits --refresh (or the app's Refresh) once with a network.";

// The whole command short of output. Reads the config (a missing or unreadable one gives
// Failed), resolves the night, refreshes the cache when a refresher is given, reads and
// merges it, predicts, and builds the report. Errors after the config is read are not
// caught here. The prediction's skip lines go to `err`.
Outcome run(const std::string& configFile, const std::optional<text::LocalDate>& night,
            const std::optional<std::filesystem::path>& horizonFile, const transit::TransitElementsStore& store,
            const transit::TransitElementsRefresh* refresh, const text::Instant& now,
            const std::optional<loader::SiteNear>& siteNear, std::optional<std::int32_t> baselineMinutes,
            std::ostream& err);

// "Could not read the config <path>: <reason>" for a config that cannot be read or decoded;
// reserve-transit says the same.
config::ConfigReadTexts configReadTexts();

// Writes the report to `outFile` (replaced atomically; the old report stays on failure)
// or prints it. Notes go to `err`. False only when the file could not be written.
bool emit(const Wrote& outcome, const std::optional<std::string>& outFile, std::ostream& out, std::ostream& err);

// The report's JSON text.
std::string encode(const TransitsReportFile& report);

NightInputs nightInputs(const SessionConfig& config, const std::optional<loader::SiteNear>& siteNear,
                        const std::optional<std::filesystem::path>& horizonFile,
                        const std::optional<text::LocalDate>& night, std::int64_t nowEpochSec);
// The elements cache, or an empty file with a note when it is missing or unreadable.
transit::TransitElementsFile readCache(const transit::TransitElementsStore& store, std::vector<std::string>& notes);
// The flag's minutes, else the config's, as seconds by the predictor's rule.
std::int64_t baselineSecOf(const SessionConfig& config, std::optional<std::int32_t> baselineMinutes);
// None when the trimmed text is 30 or 60; else the refusal naming the choices.
std::optional<std::string> baselineFlagProblem(const std::string& flagText);
std::vector<TransitsFilter> filtersOf(const SessionConfig& config);
std::optional<TransitsDarkSet> darkSetOf(const SessionConfig& config);
// "<n> planet(s) skipped: their elements could not be predicted." for n >= 1.
std::optional<std::string> failedNote(std::int32_t count);
// "2025-03-14T02:41:00Z".
std::string iso(std::int64_t epochSec);
// One candidate as a report row.
TransitsCandidateRow row(const transit::TransitCandidate& candidate);

}  // namespace TransitsCommand

}  // namespace vesperline::transits
