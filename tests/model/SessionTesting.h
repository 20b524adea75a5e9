/*
 * Supplies small targets, a minimal set of session fields and a scripted motion model. The model's
 * position follows directly from the time asked for, so a test can predict it, and its call
 * counter shows how often a position was really computed.
 */
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/ImagingSession.h"

// Helpers for building small sessions in tests.
namespace vesperline::testing {

inline TargetRef target(const std::string& name, std::optional<std::string> id = std::nullopt,
                        std::vector<int> exposures = {300}) {
  std::vector<FilterPlan> plans;
  const char* filters[] = {"L", "R", "G", "B", "Ha"};
  // One plan is made per exposure, and the filter names repeat after five, so a sixth exposure
  // gets "L" again. An empty list gives a target without plans.
  for (std::size_t i = 0; i < exposures.size(); ++i) {
    plans.emplace_back(FilterType(filters[i % 5]), 3600, exposures[i], 100, 10, 1, 10, 0);
  }
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = 10.0, .decDeg = 20.0, .type = "G"},
      .filters = std::move(plans),
      .displayName = name,
      .targetId = std::move(id)});
}

// Sets just the night and the place; a test fills in whatever else it needs before building a
// session.
inline ImagingSession::Fields fields() {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2024, 1, 15};
  f.location = Location{50.0, 0.0, 0.0, std::nullopt};
  return f;
}

// A track that moves one degree of RA per second of time and counts its calls; it can
// be told to fail a number of times first.
class FakeMotion final : public MotionModel {
 public:
  explicit FakeMotion(int failures = 0, double decDeg = -5.0) : failuresLeft_(failures), decDeg_(decDeg) {}

  SkyPosition positionAt(std::int64_t epochSec) const override {
    // Counted before the failure check, so failed calls count too: with failures = 2, the third
    // call is the first to return and calls() is then 3.
    calls_.fetch_add(1);
    if (failuresLeft_.load() > 0) {
      failuresLeft_.fetch_sub(1);
      throw std::runtime_error("ephemeris unavailable");
    }
    return SkyPosition{static_cast<double>(epochSec), decDeg_};
  }
  const OrbitalTrack& orbit() const override { throw std::logic_error("a test track has no orbit"); }
  bool equals(const MotionModel& other) const override { return &other == this; }
  // A constant is valid because equal objects still hash alike; it merely makes all instances
  // collide.
  std::size_t hash() const override { return 7; }
  int calls() const { return calls_.load(); }

 private:
  // Mutable because positionAt() is const yet has to update both counters.
  mutable std::atomic<int> calls_{0};
  mutable std::atomic<int> failuresLeft_;
  double decDeg_;
};

}  // namespace vesperline::testing
