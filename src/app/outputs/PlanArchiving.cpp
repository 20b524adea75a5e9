/*
 * Gathers the facts of one written plan into a PlanArchive::Export record and passes it to
 * PlanArchive::record, with a callback that puts the archive's messages into the process-wide run
 * diagnostics.
 */
#include "app/outputs/PlanArchiving.h"

#include "app/run/RunDiagnostics.h"

namespace vesperline::outputs {

std::optional<std::string> archivePlan(const std::filesystem::path& configFile, const std::string& kind,
                                       const text::LocalDate& nightDate, const std::string& planFileName,
                                       const store::PlanArchive::PlanBytes& planBytes, const std::string& planner) {
  // That diagnostics instance is the one writeResult drains by default, so a message reaches the
  // result file only when archiving comes before writeResult.
  return store::PlanArchive::record(
      store::PlanArchive::Export{.configFile = configFile,
                                 .kind = kind,
                                 .nightDate = nightDate,
                                 .fileName = planFileName,
                                 .bytes = planBytes,
                                 .planner = planner,
                                 .variantId = std::nullopt,
                                 .exportedEpochMs = std::nullopt},
      [](const std::string& line) { run::RunDiagnostics::instance().add(line); });
}

}  // namespace vesperline::outputs
