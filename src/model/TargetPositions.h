#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/Site.h"
#include "model/Target.h"

namespace vesperline {

class ImagingSession;
class OrbitalTrack;

// The track of a moving target (a comet or an asteroid).
class MotionModel {
 public:
  virtual ~MotionModel() = default;
  // The target's position at a UTC instant; the same answer for the same instant.
  virtual SkyPosition positionAt(std::int64_t epochSec) const = 0;
  // The orbit behind the track.
  virtual const OrbitalTrack& orbit() const = 0;
  // Value equality and a hash that agrees with it.
  virtual bool equals(const MotionModel& other) const = 0;
  virtual std::size_t hash() const = 0;
};

using MotionRef = std::shared_ptr<const MotionModel>;

// Which target a track belongs to.
struct MotionEntry {
  std::string targetId;
  MotionRef model;

  friend bool operator==(const MotionEntry& a, const MotionEntry& b) {
    return a.targetId == b.targetId && (a.model == b.model || (a.model && b.model && a.model->equals(*b.model)));
  }
};

// One window of one target: instants start <= t < end.
struct TargetWindow {
  std::string targetId;
  std::int64_t startEpochSec = 0;
  std::int64_t endEpochSec = 0;

  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};

// Where every target stands at every time bin of a session. Fixed targets stand at their
// object's coordinates; a moving target's position is computed once per bin start when
// the structure is built. Immutable; read by any number of threads.
class TargetPositions {
 public:
  struct Track {
    std::vector<double> raDeg;   // one per bin
    std::vector<double> decDeg;  // one per bin

    friend bool operator==(const Track& a, const Track& b);
  };

  // The positions of a session: FIXED when it has no motion, no moving target or no bin.
  static std::shared_ptr<const TargetPositions> of(const ImagingSession& session);
  // The shared instance without bins or tracks.
  static const std::shared_ptr<const TargetPositions>& FIXED();

  const std::vector<std::int64_t>& bins() const { return bins_; }
  // Tracks by target id, in the order they were built.
  const std::vector<std::pair<std::string, Track>>& moving() const { return moving_; }
  bool hasMotion() const { return !moving_.empty(); }

  double raDegAt(const Target& target, std::int64_t epochSec) const;
  double decDegAt(const Target& target, std::int64_t epochSec) const;
  // Both of them with one lookup of the target's track and bin.
  SkyPosition positionAt(const Target& target, std::int64_t epochSec) const;

  // For hot loops: resolve a target's track once, then read by index.
  std::optional<std::size_t> trackIndexOf(const Target& target) const;
  const Track& track(std::size_t index) const { return moving_[index].second; }
  // The last bin starting at or before the instant; bin 0 before every bin start.
  std::size_t binIndexAt(std::int64_t epochSec) const;

  friend bool operator==(const TargetPositions& a, const TargetPositions& b) {
    return a.bins_ == b.bins_ && a.moving_ == b.moving_;
  }

 private:
  TargetPositions() = default;

  std::vector<std::int64_t> bins_;
  std::vector<std::pair<std::string, Track>> moving_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The date windows outside which targets may not be imaged. Compared by identity.
class TargetWindowGate {
 public:
  static std::shared_ptr<const TargetWindowGate> of(const ImagingSession& session);
  // The shared gate without windows.
  static const std::shared_ptr<const TargetWindowGate>& NONE();

  // Per target id, its windows as start0, end0, start1, end1, ... by ascending start.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& windowed() const { return windowed_; }
  bool hasWindows() const { return !windowed_.empty(); }
  // Whether the target may be imaged at the instant: always, unless it has windows under
  // its target id and none of them holds the instant.
  bool allows(const Target& target, std::int64_t epochSec) const;
  // The target has a target id and at least one window under it.
  bool hasWindow(const Target& target) const;

  friend bool operator==(const TargetWindowGate& a, const TargetWindowGate& b) { return &a == &b; }

 private:
  TargetWindowGate() = default;
  const std::vector<std::int64_t>* windowsOf(const Target& target) const;

  std::vector<std::pair<std::string, std::vector<std::int64_t>>> windowed_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vesperline

// Over the bin starts and the moving targets' ids only: equal tables agree on both, and
// the tracks' coordinates (one per bin per target) would make hashing a run's bins,
// which all point at one table, quadratic.
template <>
struct std::hash<vesperline::TargetPositions> {
  std::size_t operator()(const vesperline::TargetPositions& p) const noexcept;
};
