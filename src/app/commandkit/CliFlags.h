#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/loader/LoadFlags.h"
#include "app/loader/SiteResolver.h"
#include "optimizer/EffortPreset.h"
#include "optimizer/PlanSelection.h"
#include "support/text/Iso8601.h"

namespace vesperline::optimizer {
class PlanStrategy;
}

namespace vesperline::commandkit {

// A site to plan for, as "--site-near" gives it.
using SiteNear = loader::SiteNear;

// What the flags and positional arguments of one planning command line said. Built whole
// and never changed; a change is a copy. `--nights` (1..7), `--exposure-variant`,
// `--overfill` and `--site-near` are the loader's flags (`loader::LoadFlags`).
struct CliFlags : loader::LoadFlags {
  optimizer::ReplanEffortPreset effort = optimizer::ReplanEffortPreset::FAST;
  std::optional<text::LocalDate> nightDate;  // none: decided elsewhere
  std::optional<std::int64_t> timeBudgetSec;
  std::optional<std::string> collectedFile;
  std::optional<std::string> scheduleReportFile;
  optimizer::PlanSelectionMode planSelection = optimizer::PlanSelectionMode::BALANCED;
  const optimizer::PlanStrategy* strategy = nullptr;  // one of the registry's; null: the genetic search
  std::optional<std::filesystem::path> horizonFile;
  std::optional<text::Instant> until;
  // Lower-case capability names in the order first typed, each once; compared as a set.
  std::optional<std::vector<std::string>> pluginCapabilities;
  std::vector<std::string> positional;  // in the order typed

  friend bool operator==(const CliFlags& a, const CliFlags& b);
};

// "CliFlags(effort=FAST, nightDate=2026-07-15, ..., positional=[a.json, b.json])"; an
// absent value is "null".
std::string toString(const CliFlags& flags);

}  // namespace vesperline::commandkit

template <>
struct std::hash<vesperline::commandkit::CliFlags> {
  std::size_t operator()(const vesperline::commandkit::CliFlags& f) const noexcept;
};
