#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/Filter.h"
#include "support/codec/Codec.h"

namespace vesperline {

// One filter row of a target: the filter, the frame length, the camera settings, the
// demand and the progress. Nothing is checked; `perCycle` is written only when present.
struct FilterConfig {
  FilterType type;
  double integrationHours = 0.0;
  std::int32_t subframes = 0;
  std::int32_t exposureSeconds = 0;
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  std::optional<std::string> moonProfileName;  // a Moon profile's `name`
  std::int32_t ditherFrequency = 1;
  std::optional<std::int32_t> planned;  // frames; counts instead of `subframes`
  std::int32_t accepted = 0;
  std::optional<std::int32_t> plannedSeconds;
  std::optional<std::int32_t> acceptedSeconds;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> perCycle;  // frames of this row per round of the target's cycle

  static const codec::RecordCodec<FilterConfig>& codec();
  friend bool operator==(const FilterConfig& a, const FilterConfig& b) { return codec().equal(a, b); }
};

// One entry of the rig's filter registry. `astrobinFilterId` stays in the config and is
// written only when present.
struct FilterDefinitionConfig {
  std::string name;
  FilterRole role = FilterRole::OTHER;
  std::optional<std::string> colorHex;
  std::optional<std::int32_t> astrobinFilterId;

  // A new list with one entry per built-in filter (L, R, G, B, Ha, OIII, SII), the
  // registry of a config that names none.
  static std::vector<FilterDefinitionConfig> builtins();

  static const codec::RecordCodec<FilterDefinitionConfig>& codec();
  friend bool operator==(const FilterDefinitionConfig& a, const FilterDefinitionConfig& b) {
    return codec().equal(a, b);
  }
};

// One filter of an exposure template. Its `offset` default is 10, where a target's own
// row has 0.
struct TemplateFilterConfig {
  FilterType type;
  std::int32_t subframes = 0;
  std::int32_t exposureSeconds = 0;
  std::int32_t gain = 0;
  std::int32_t offset = 10;
  std::optional<std::string> moonProfileName;
  std::int32_t ditherFrequency = 1;
  std::optional<std::int32_t> planned;
  std::optional<std::int32_t> plannedSeconds;
  std::optional<std::int32_t> readoutMode;

  static const codec::RecordCodec<TemplateFilterConfig>& codec();
  friend bool operator==(const TemplateFilterConfig& a, const TemplateFilterConfig& b) {
    return codec().equal(a, b);
  }
};

// One row of an exposure variant: the frame length it sets for a filter.
struct VariantFilterConfig {
  FilterType type;
  std::int32_t exposureSeconds = 0;

  static const codec::RecordCodec<VariantFilterConfig>& codec();
  friend bool operator==(const VariantFilterConfig& a, const VariantFilterConfig& b) {
    return codec().equal(a, b);
  }
};

// A named list of template rows; names and rows are held as the file has them.
struct ExposureTemplateConfig {
  std::string name;
  std::vector<TemplateFilterConfig> filters;

  static const codec::RecordCodec<ExposureTemplateConfig>& codec();
  friend bool operator==(const ExposureTemplateConfig& a, const ExposureTemplateConfig& b) {
    return codec().equal(a, b);
  }
};

// A named list of variant rows; names and rows are held as the file has them.
struct ExposureVariantConfig {
  std::string name;
  std::vector<VariantFilterConfig> filters;

  static const codec::RecordCodec<ExposureVariantConfig>& codec();
  friend bool operator==(const ExposureVariantConfig& a, const ExposureVariantConfig& b) {
    return codec().equal(a, b);
  }
};

}  // namespace vesperline
