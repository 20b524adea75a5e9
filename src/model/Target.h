#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/Fields.h"
#include "model/FilterPlan.h"
#include "model/TargetCategory.h"

namespace vesperline {

// The sky object behind a target.
struct DeepSkyObject {
  std::string catalog;  // "NGC", "IC", "M"; "SIMBAD", "SBDB", "USER" for the builders' own
  std::int32_t id = 0;  // number within the catalogue; 0 when there is none
  std::string name;     // may be empty or blank
  double raDeg = 0.0;
  double decDeg = 0.0;
  std::string type;
  std::optional<double> magnitude;
  std::optional<double> sizeArcmin;
  std::optional<std::string> simbadMainId;
  std::optional<double> vMag;
  std::optional<double> bMag;

  // `name` unless it is blank, else "<catalog> <id>".
  std::string displayName() const;

  auto fields() const {
    return std::tie(catalog, id, name, raDeg, decDeg, type, magnitude, sizeArcmin, simbadMainId, vMag, bMag);
  }
  friend bool operator==(const DeepSkyObject& a, const DeepSkyObject& b) { return sameFields(a.fields(), b.fields()); }
};

// One schedulable target of a planning run.
struct Target {
  DeepSkyObject dso;
  std::vector<FilterPlan> filters;
  std::string displayName;
  std::int32_t minimumImagingTimeMinutes = 0;  // 0: no minimum
  double rotationAngleDeg = 0.0;
  std::optional<std::string> mosaicId;
  std::optional<std::string> panelLabel;
  std::optional<std::string> mosaicName;
  std::optional<std::string> targetId;

  // Deep: the object, the plans element by element (their constructor fields) and the rest.
  auto fields() const {
    return std::tie(dso, filters, displayName, minimumImagingTimeMinutes, rotationAngleDeg, mosaicId, panelLabel,
                    mosaicName, targetId);
  }
  friend bool operator==(const Target& a, const Target& b) { return sameFields(a.fields(), b.fields()); }
};

// Targets are shared between the session, its blocks and the slots of a schedule; where
// "the same target" matters, the pointer is compared.
using TargetRef = std::shared_ptr<const Target>;

// One target through one of its filter plans, at its position in the session's block list.
struct ImagingBlock {
  TargetRef target;
  FilterPlan filterPlan;
  std::int32_t index = 0;

  // Throws std::invalid_argument for a missing target.
  ImagingBlock(TargetRef target, FilterPlan filterPlan, std::int32_t index);

  // By value: the target's content, the plan and the index.
  auto fields() const { return std::tie(target, filterPlan, index); }
  friend bool operator==(const ImagingBlock& a, const ImagingBlock& b) { return sameFields(a.fields(), b.fields()); }
};

using BlockRef = std::shared_ptr<const ImagingBlock>;

// Frame-weighted completion of a target: the sum over its plans of min(accepted,
// planned) divided by the sum of planned frames; 0.0 when nothing is planned. Sums are
// taken in 64 bits.
double completionFraction(const Target& target);

// "Panel <number>".
std::string mosaicPanelLabel(std::int32_t number);
// "<mosaicName> Panel <number>" (nothing trimmed).
std::string mosaicPanelName(const std::string& mosaicName, std::int32_t number);

}  // namespace vesperline

template <>
struct std::hash<vesperline::DeepSkyObject> {
  std::size_t operator()(const vesperline::DeepSkyObject& d) const noexcept;
};
template <>
struct std::hash<vesperline::Target> {
  std::size_t operator()(const vesperline::Target& t) const noexcept;
};
template <>
struct std::hash<vesperline::ImagingBlock> {
  std::size_t operator()(const vesperline::ImagingBlock& b) const noexcept;
};
