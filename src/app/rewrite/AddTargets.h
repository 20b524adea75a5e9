#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/configedit/ConfigRewrite.h"

namespace vesperline::rewrite {

// Appends new targets to the config: one single pointing, or one target per panel of a
// new mosaic, each with filter rows copied from a named exposure template. All or
// nothing.
struct AddTargets {
  // One framing rectangle: centre and rotation in degrees (0 <= raDeg < 360,
  // -90 <= decDeg <= 90, any finite rotation, kept as given).
  struct Panel {
    double raDeg = 0.0;
    double decDeg = 0.0;
    double rotationDeg = 0.0;
    friend bool operator==(const Panel& a, const Panel& b) {
      return sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg) && sameDouble(a.rotationDeg, b.rotationDeg);
    }
  };
  using Outcome = configedit::EditOutcome;

  // The minimum imaging time of a new mosaic's panels when none is asked; a single target
  // gets the config's default (TargetConfig::DEFAULT_MINIMUM_IMAGING_MINUTES).
  static constexpr std::int32_t PANEL_MINIMUM_IMAGING_MINUTES = 30;

  // "<raDeg>|<decDeg>|<rotationDeg>", blanks around each part allowed, plain decimal
  // numbers only; none for anything else or a value out of range.
  static std::optional<Panel> parsePanel(const std::string& text);
  static std::string textOf(const Panel& p);

  static Outcome run(const std::string& configPath, const std::optional<std::string>& mosaicName,
                     const std::optional<std::string>& targetName, const std::string& templateName,
                     const std::vector<Panel>& panels, std::optional<std::int32_t> minImagingMinutes,
                     std::ostream& warnings);
  static Outcome apply(const SessionConfig& config, const std::optional<std::string>& mosaicName,
                       const std::optional<std::string>& targetName, const std::string& templateName,
                       const std::vector<Panel>& panels, std::optional<std::int32_t> minImagingMinutes);
  // A target's own filter row copied from a template row, planned and remaining counts
  // from the row's total in seconds.
  static FilterConfig materialize(const TemplateFilterConfig& row);
};

}  // namespace vesperline::rewrite
