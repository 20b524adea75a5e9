/*
 * Describes a lock run that repeats an interleaved filter cycle, both as a JSON object and as
 * short texts. cycleBodyOf counts the run's frames per unit and gets the start phase from its
 * callback, and the CycleBody constructor turns the cycle's order to that phase.
 * exposureCycleProperty then writes the body out together with the digest of its units. Plans,
 * planned counts, labels and order entries are tied together by unit index, so their sequence must
 * not change on the way.
 */
#include "export/CycleExport.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "support/hash/Sha256.h"

namespace vesperline::exporter {

using json::Value;

CycleBody::CycleBody(ExposureCycle cycle, std::vector<FilterPlan> plans, std::int64_t phase,
                     std::vector<std::int32_t> planned)
    : cycle_(std::move(cycle)), plans_(std::move(plans)), phase_(phase), planned_(std::move(planned)) {
  // The members are checked, not the parameters, which have been moved from by now.
  // exposureCycleProperty indexes the planned counts by unit without a bounds check of its own.
  if (plans_.size() != cycle_.units().size() || planned_.size() != cycle_.units().size()) {
    throw std::invalid_argument("a cycle body needs one plan and one planned count per unit");
  }
  pairs_ = ExposureCycle::rotate(cycle_.order(), phase_);
}

std::optional<CycleBody> cycleBodyOf(const ExposureCycle& cycle, const std::vector<const FilterPlan*>& plans,
                                     const LockRun& run, const std::function<std::int64_t(std::int64_t)>& phaseAt) {
  std::vector<std::int64_t> planned(plans.size(), 0);
  std::int64_t total = 0;
  for (const ScheduleSlot& slot : run.slots) {
    if (!slot.isImaging()) continue;
    const FilterPlan* plan = slot.block ? &slot.block->filterPlan : nullptr;
    // The size stands for "not found". A slot without a block looks for a null plan, so it too
    // gives up the whole body unless `plans` holds a null.
    std::size_t at = plans.size();
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (plans[i] == plan) {
        at = i;
        break;
      }
    }
    if (at == plans.size()) return std::nullopt;
    planned[at] += slot.numSubframes;
    total += slot.numSubframes;
  }
  if (total == 0) return std::nullopt;
  std::vector<FilterPlan> values;
  std::vector<std::int32_t> counts;
  values.reserve(plans.size());
  counts.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    values.push_back(*plans[i]);
    // Frames are summed in 64 bits and capped here, so a huge sum cannot wrap to a negative count.
    counts.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(planned[i], INT32_MAX)));
  }
  return CycleBody(cycle, std::move(values), phaseAt(run.firstImagingEpochSec), std::move(counts));
}

Value exposureCycleProperty(const CycleBody& body, const Target& target) {
  Value p = Value::object();
  if (target.targetId) p.members().emplace_back("TargetId", Value::string(*target.targetId));
  p.members().emplace_back("TargetName", Value::string(target.displayName));
  p.members().emplace_back("Digest", Value::string(cycleDigest(body.cycle().units())));
  p.members().emplace_back("StartPhase", Value::integer(body.phase()));
  // Pairs holds indexes into Units, already rotated: order 0, 1, 0 with phase 1 gives 1, 0, 0.
  // StartPhase above is the phase as given, not reduced to the order's length.
  Value pairs = Value::array();
  for (std::int32_t i : body.pairs()) pairs.push(Value::integer(i));
  p.members().emplace_back("Pairs", std::move(pairs));
  Value units = Value::array();
  const std::vector<CycleUnit>& all = body.cycle().units();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const CycleUnit& u = all[i];
    Value unit = Value::object();
    unit.members().emplace_back("Filter", Value::string(u.filter().name()));
    unit.members().emplace_back("ExposureSeconds", Value::integer(u.subSeconds()));
    unit.members().emplace_back("Gain", Value::integer(u.gain()));
    unit.members().emplace_back("Offset", Value::integer(u.offset()));
    if (u.readoutMode()) unit.members().emplace_back("ReadoutMode", Value::integer(*u.readoutMode()));
    unit.members().emplace_back("CountPerCycle", Value::integer(u.count()));
    unit.members().emplace_back("Planned", Value::integer(body.planned()[i]));
    units.push(std::move(unit));
  }
  p.members().emplace_back("Units", std::move(units));
  return p;
}

std::string cycleDigest(const std::vector<CycleUnit>& units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const CycleUnit& u = units[i];
    if (i > 0) text += '\n';
    text += u.filter().name();
    text +=
        '|' + std::to_string(u.subSeconds()) + '|' + std::to_string(u.gain()) + '|' + std::to_string(u.offset()) + '|';
    // Without a readout mode the field stays empty but keeps its bars, so "L|120|100|50||2" and
    // mode 0's "L|120|100|50|0|2" give different texts to hash.
    if (u.readoutMode()) text += std::to_string(*u.readoutMode());
    text += '|' + std::to_string(u.count());
  }
  return hash::sha256Hex(text).substr(0, 16);
}

std::vector<std::string> unitLabels(const std::vector<CycleUnit>& units) {
  std::vector<std::string> labels;
  labels.reserve(units.size());
  for (const CycleUnit& u : units) {
    // The count includes the unit itself, so 1 means the filter is unique. L at 120 s and L at 30
    // s become "L 120 s" and "L 30 s"; equal sub lengths would give equal labels.
    std::size_t same = 0;
    for (const CycleUnit& v : units) same += v.filter() == u.filter() ? 1 : 0;
    labels.push_back(same == 1 ? u.filter().name() : u.filter().name() + " " + std::to_string(u.subSeconds()) + " s");
  }
  return labels;
}

std::string cycleOrderText(const ExposureCycle& cycle) {
  const std::vector<std::string> labels = unitLabels(cycle.units());
  std::string out;
  for (std::int32_t i : cycle.order()) {
    if (!out.empty()) out += ", ";
    out += labels[static_cast<std::size_t>(i)];
  }
  return out;
}

}  // namespace vesperline::exporter
