#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "export/MovingExport.h"
#include "export/TransitExport.h"
#include "model/CameraControls.h"
#include "model/Filter.h"
#include "model/Target.h"
#include "model/TargetPositions.h"

namespace vesperline::loader {

// What a planning run reads of a loaded config beside the session, the site and the
// forecast: the filters, the exporters' settings, the notes, the genetic search's
// rates and, on request, the overfill session's parts. The loader fills it once; the
// plan pipeline holds it as it came, so a field added here reaches both without a copy.
struct PlanningInputs {
  std::vector<FilterDefinition> filterDefinitions;
  std::set<std::string> tonightLedgerTargets;  // normalised names the ledger counts tonight for
  std::vector<std::string> movingTargetNotes;
  exporter::TransitExport transitExport;
  exporter::MovingExport movingExport;
  CameraControls cameraControls;
  std::optional<std::string> horizonSource;
  std::int32_t nightsRequested = 1;
  // The config's defaults until the loader sets the config's values.
  double gaMutationProbability = SessionConfig::GA_MUTATION_PROBABILITY_DEFAULT;
  double gaCrossoverProbability = SessionConfig::GA_CROSSOVER_PROBABILITY_DEFAULT;
  // The session's targets with fresh demand, when the overfill was asked for; the
  // motions and windows of the comets and asteroids among them, and the notes of those
  // left out.
  std::optional<std::vector<TargetRef>> overfillTargets;
  std::vector<MotionEntry> overfillMotions;
  std::vector<TargetWindow> overfillWindows;
  std::vector<std::string> overfillMovingNotes;
};

}  // namespace vesperline::loader
