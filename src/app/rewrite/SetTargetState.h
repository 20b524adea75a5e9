#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRewrite.h"
#include "model/TargetCategory.h"

namespace vesperline::rewrite {

// Moves one target, or every panel of one mosaic, between Active and Planned and/or
// enables or disables it.
struct SetTargetState {
  using Outcome = configedit::EditOutcome;

  // The category whose name equals the trimmed text in any case; none otherwise.
  static std::optional<TargetCategory> parseCategory(const std::string& text);
  // "true" or "false", trimmed, in any case; none otherwise.
  static std::optional<bool> parseEnabled(const std::string& text);

  static Outcome run(const std::string& configPath, const std::optional<std::string>& targetName,
                     const std::optional<std::string>& mosaicId, std::optional<TargetCategory> category,
                     std::optional<bool> enabled, std::ostream& warnings);
  static Outcome apply(const SessionConfig& config, const std::optional<std::string>& targetName,
                       const std::optional<std::string>& mosaicId, std::optional<TargetCategory> category,
                       std::optional<bool> enabled);

  // The `panelLabel` when not blank, else the display name, else "?".
  static std::string panelName(const TargetConfig& target);
  // "1 panel", "4 panels".
  static std::string plural(std::size_t count, const std::string& word);
  static std::string describeCategory(const std::vector<TargetConfig>& before, TargetCategory to);
  static std::string describeEnabled(const std::vector<TargetConfig>& before, bool enabled, bool mosaic);
};

}  // namespace vesperline::rewrite
