#include "model/TargetPositions.h"

#include <algorithm>
#include <set>

#include "model/ImagingSession.h"
#include "base/Doubles.h"

namespace vesperline {

namespace {

// The start of every bin of every night (nights by start, stably), ascending; a night's
// end never starts a bin, and its last bin may reach past the end.
std::vector<std::int64_t> binEpochs(const ImagingSession& session) {
  const auto length = static_cast<std::uint64_t>(session.effectiveBinSec());  // at least 1 (the session checks)
  std::vector<TwilightRange> nights = session.twilightRanges();
  std::stable_sort(nights.begin(), nights.end(), [](const TwilightRange& a, const TwilightRange& b) {
    return a.first < b.first;
  });
  std::vector<std::int64_t> bins;
  for (const TwilightRange& night : nights) {
    if (night.last <= night.first) continue;
    // Counted in unsigned arithmetic so that nothing overflows near the ends of the range.
    const std::uint64_t span = static_cast<std::uint64_t>(night.last) - static_cast<std::uint64_t>(night.first);
    const std::uint64_t count = span / length + (span % length != 0 ? 1 : 0);
    for (std::uint64_t k = 0; k < count; ++k) {
      bins.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(night.first) + k * length));
    }
  }
  std::sort(bins.begin(), bins.end());
  return bins;
}

}  // namespace

bool operator==(const TargetPositions::Track& a, const TargetPositions::Track& b) {
  return sameDoubles(a.raDeg, b.raDeg) && sameDoubles(a.decDeg, b.decDeg);
}

const std::shared_ptr<const TargetPositions>& TargetPositions::FIXED() {
  static const std::shared_ptr<const TargetPositions> fixed(new TargetPositions());
  return fixed;
}

std::shared_ptr<const TargetPositions> TargetPositions::of(const ImagingSession& session) {
  if (session.motions().empty()) return FIXED();
  std::unordered_map<std::string, const MotionModel*> models;
  for (const auto& m : session.motions()) models.emplace(m.targetId, m.model.get());

  std::vector<std::string> ids;
  std::set<std::string> seen;
  auto consider = [&](const TargetRef& target) {
    if (!target || !target->targetId) return;
    const std::string& id = *target->targetId;
    if (models.contains(id) && seen.insert(id).second) ids.push_back(id);
  };
  for (const auto& t : session.targets()) consider(t);
  for (const auto& r : session.reservations()) consider(r.host);
  if (ids.empty()) return FIXED();

  std::vector<std::int64_t> bins = binEpochs(session);
  if (bins.empty()) return FIXED();

  std::shared_ptr<TargetPositions> positions(new TargetPositions());
  positions->moving_.reserve(ids.size());
  for (const auto& id : ids) {
    const MotionModel& model = *models.at(id);
    Track track;
    track.raDeg.reserve(bins.size());
    track.decDeg.reserve(bins.size());
    for (std::int64_t t : bins) {
      const SkyPosition p = model.positionAt(t);
      track.raDeg.push_back(p.raDeg);
      track.decDeg.push_back(p.decDeg);
    }
    positions->index_.emplace(id, positions->moving_.size());
    positions->moving_.emplace_back(id, std::move(track));
  }
  positions->bins_ = std::move(bins);
  return positions;
}

std::optional<std::size_t> TargetPositions::trackIndexOf(const Target& target) const {
  if (moving_.empty() || !target.targetId) return std::nullopt;
  const auto it = index_.find(*target.targetId);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::size_t TargetPositions::binIndexAt(std::int64_t epochSec) const {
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

std::shared_ptr<const TargetWindowGate> TargetWindowGate::of(const ImagingSession& session) {
  if (session.windows().empty()) return NONE();
  std::shared_ptr<TargetWindowGate> gate(new TargetWindowGate());
  std::vector<std::vector<const TargetWindow*>> groups;
  for (const auto& w : session.windows()) {
    auto [it, fresh] = gate->index_.emplace(w.targetId, groups.size());
    if (fresh) {
      groups.emplace_back();
      gate->windowed_.emplace_back(w.targetId, std::vector<std::int64_t>{});
    }
    groups[it->second].push_back(&w);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& group = groups[g];
    std::stable_sort(group.begin(), group.end(), [](const TargetWindow* a, const TargetWindow* b) {
      return a->startEpochSec < b->startEpochSec;
    });
    auto& flat = gate->windowed_[g].second;
    for (const TargetWindow* w : group) {
      flat.push_back(w->startEpochSec);
      flat.push_back(w->endEpochSec);
    }
  }
  return gate;
}

const std::vector<std::int64_t>* TargetWindowGate::windowsOf(const Target& target) const {
  if (windowed_.empty() || !target.targetId) return nullptr;
  const auto it = index_.find(*target.targetId);
  return it == index_.end() ? nullptr : &windowed_[it->second].second;
}

bool TargetWindowGate::allows(const Target& target, std::int64_t epochSec) const {
  const auto* windows = windowsOf(target);
  if (!windows) return true;
  for (std::size_t i = 0; i + 1 < windows->size(); i += 2) {
    if ((*windows)[i] <= epochSec && epochSec < (*windows)[i + 1]) return true;
  }
  return false;
}

bool TargetWindowGate::hasWindow(const Target& target) const { return windowsOf(target) != nullptr; }

}  // namespace vesperline
