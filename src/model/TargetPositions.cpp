/*
 * Answers where a target stands at an instant and whether its date windows allow imaging then.
 * Both lookups go from the target id through index_ to an entry in a list; a target without an id
 * or an entry keeps its object's coordinates, or is unrestricted. A moving target's position is
 * read per time bin, so it stays constant from one bin start to the next.
 */
#include "model/TargetPositions.h"

#include <algorithm>
#include <set>

#include "base/Fields.h"

namespace vesperline {

bool operator==(const TargetPositions::Track& a, const TargetPositions::Track& b) {
  return sameDoubles(a.raDeg, b.raDeg) && sameDoubles(a.decDeg, b.decDeg);
}

const std::shared_ptr<const TargetPositions>& TargetPositions::FIXED() {
  // The constructor is private, so make_shared could not build the instance.
  static const std::shared_ptr<const TargetPositions> fixed(new TargetPositions());
  return fixed;
}

std::optional<std::size_t> TargetPositions::trackIndexOf(const Target& target) const {
  if (moving_.empty() || !target.targetId) return std::nullopt;
  const auto it = index_.find(*target.targetId);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::size_t TargetPositions::binIndexAt(std::int64_t epochSec) const {
  // Needs bins_ in ascending order. With bins 100, 200, 300, the instant 250 finds position 2 and
  // gives bin 1; 50 finds position 0 and stays at bin 0.
  const auto after = std::upper_bound(bins_.begin(), bins_.end(), epochSec);
  const auto p = static_cast<std::size_t>(after - bins_.begin());
  return p == 0 ? 0 : p - 1;
}

double TargetPositions::raDegAt(const Target& target, std::int64_t epochSec) const {
  const auto index = trackIndexOf(target);
  if (!index) return target.dso.raDeg;
  return moving_[*index].second.raDeg[binIndexAt(epochSec)];
}

double TargetPositions::decDegAt(const Target& target, std::int64_t epochSec) const {
  const auto index = trackIndexOf(target);
  if (!index) return target.dso.decDeg;
  return moving_[*index].second.decDeg[binIndexAt(epochSec)];
}

SkyPosition TargetPositions::positionAt(const Target& target, std::int64_t epochSec) const {
  const auto index = trackIndexOf(target);
  if (!index) return SkyPosition{target.dso.raDeg, target.dso.decDeg};
  const Track& t = moving_[*index].second;
  const std::size_t bin = binIndexAt(epochSec);
  return SkyPosition{t.raDeg[bin], t.decDeg[bin]};
}

const std::shared_ptr<const TargetWindowGate>& TargetWindowGate::NONE() {
  static const std::shared_ptr<const TargetWindowGate> none(new TargetWindowGate());
  return none;
}

const std::vector<std::int64_t>* TargetWindowGate::windowsOf(const Target& target) const {
  if (windowed_.empty() || !target.targetId) return nullptr;
  const auto it = index_.find(*target.targetId);
  // The pointer leads into windowed_, so it must not outlive the gate.
  return it == index_.end() ? nullptr : &windowed_[it->second].second;
}

bool TargetWindowGate::allows(const Target& target, std::int64_t epochSec) const {
  const auto* windows = windowsOf(target);
  if (!windows) return true;
  // Steps over start/end pairs. A window 100, 200 admits 100 but not 200, so adjoining windows do
  // not overlap.
  for (std::size_t i = 0; i + 1 < windows->size(); i += 2) {
    if ((*windows)[i] <= epochSec && epochSec < (*windows)[i + 1]) return true;
  }
  return false;
}

bool TargetWindowGate::hasWindow(const Target& target) const { return windowsOf(target) != nullptr; }

}  // namespace vesperline

std::size_t std::hash<vesperline::TargetPositions>::operator()(const vesperline::TargetPositions& p) const noexcept {
  std::size_t h = vesperline::hashValue(p.bins());
  // Ids are combined in list order, which equality compares too.
  for (const auto& [id, track] : p.moving()) h = vesperline::hashCombine(h, std::hash<std::string>{}(id));
  return h;
}
