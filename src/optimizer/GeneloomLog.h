#pragma once

namespace vesperline::optimizer {

// Routes the genetic-algorithm library's log lines to our named loggers, one logger per
// reporting type ("Stepper", "MultiObjectivePopulation", ...), at the matching level.
// Lines below info (the library's per-clone diagnostics) are not forwarded. Installing
// it again does nothing.
void connectGeneloomLog();

// Connects the library's log lines as above, from warning severity up only, for the rest
// of the process.
void setMinSeverityWarn();

}  // namespace vesperline::optimizer
