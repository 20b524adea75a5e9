#pragma once

#include <cstdint>

// The two readings of "now" a planning command takes once, at its front end. Whenever a
// reproducible run pins the time they are different instants, so each travels as a type
// of its own: an epoch second does not become either, nor one the other, without being
// named.
//
// A command's front end is the only code that reads the clock (its context's Clock) and
// the setting vesperline.replication.nowEpochSec. It settles the run's instant once, after
// the config was found (commandkit::configFileFound; plan and replan in solveAndExport,
// after the config and output checks), through ReplicationProperties::nowEpochSec, and
// hands it down as a RunInstant (in PlanArgs, LoadArgs and LoadRequest, and to
// ReserveTransit::run), with the clock or its ClockReading for what is dated as it
// happens whatever a reproducible run pins: the forecast's fetch time, a stale cache's
// age, the forecast history's row, the authorship marker, the schedule report,
// update-target's review stamp. Below the front ends no code reads the process clock to
// decide what a plan or an output says; the clock reads left there time a duration
// (budgets, back-off, spins), age or name a temporary file, or stamp the stores' own rows
// and log lines. The genetic search's seed is read when the search runs (solveAndChoose):
// the stated vesperline.replication.seed, else one drawn (ReplicationProperties::runSeed)
// and written into the run's diagnostics with the settings that plan the run again.
namespace vesperline::loader {

// The instant the run plans for: a reproducible run's pinned second, else the clock's.
// It settles the night by the clock, --night-date's test and what of tonight is left.
struct RunInstant {
  std::int64_t epochSec = 0;

  friend bool operator==(const RunInstant&, const RunInstant&) = default;
};

// The computer's clock as the front end read it: it dates what happens now whatever a
// reproducible run pins (the forecast's fetch, a stale cache's age, the forecast
// history's row).
struct ClockReading {
  std::int64_t epochSec = 0;

  friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

}  // namespace vesperline::loader
