/*
 * Collects a run's explanatory lines and words them. The flow is begin, then add from whichever
 * threads have something to say, then drain, which closes the collection, empties the list and
 * passes it through bounded, so that neither the number of lines nor their length exceeds its
 * limit. A mutex guards the list, and an atomic flag says whether lines are wanted. The builders
 * touch neither: they turn outcomes and optional values into text, testing the cases in an order
 * that lets the overriding reason win.
 */
#include "app/run/RunDiagnostics.h"

#include <system_error>
#include <utility>

#include "app/run/ReplicationProperties.h"
#include "store/PlanArchive.h"
#include "support/text/Utf8.h"

namespace vesperline::run {

namespace {

// A single UTF-16 unit, so 299 kept units and this mark make exactly MAX_LINE_UNITS.
constexpr const char* ELLIPSIS = "\u2026";

// The stores fit their lines to what is kept of a line here.
static_assert(RunDiagnostics::MAX_LINE_UNITS == store::SharedStores::RESULT_LINE_UNITS);

}  // namespace

RunDiagnostics& RunDiagnostics::instance() {
  // A function-local static is built on first use, and the language makes that first call safe
  // when several threads race for it.
  static RunDiagnostics diagnostics;
  return diagnostics;
}

void RunDiagnostics::begin() {
  {
    std::lock_guard lock(mutex_);
    // Besides lines already there, this discards one from an add that passed the flag test just
    // before a drain closed the collection and was appended after the list had been taken.
    lines_.clear();
  }
  // Opened only after the clearing, since a line accepted before it would be wiped.
  collecting_.store(true);
}

void RunDiagnostics::add(const std::string& line) {
  // Read without the lock, so calls made while no collection is open cost no more than an atomic
  // load.
  if (!collecting_.load()) return;
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> RunDiagnostics::drain() {
  collecting_.store(false);
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap keeps the lock short: decoding and cutting the lines happens afterwards on the
    // local copy, while other threads can go on.
    taken.swap(lines_);
  }
  return bounded(taken);
}

std::string RunDiagnostics::cutLine(const std::string& line) {
  // Where the first MAX_LINE_UNITS - 1 units end, and whether the line is longer than
  // MAX_LINE_UNITS at all.
  std::size_t units = 0;
  // A byte offset, whereas units counts UTF-16 units. It is set once, at the start of the first
  // character that does not fit in 299 units, so a UTF-8 sequence is never split.
  std::size_t cutAt = std::string::npos;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t start = i;
    // decodeUtf8 moves i past the character, which is why the loop header has no increment and the
    // start is saved first.
    const std::size_t n = text::utf16UnitsOf(text::decodeUtf8(line, i));
    if (cutAt == std::string::npos && units + n > MAX_LINE_UNITS - 1) cutAt = start;
    units += n;
    // With 300 ASCII characters cutAt is set at 299, but the total never passes 300, so the line
    // is returned whole. With 301 the last one triggers the cut, leaving 299 and the ellipsis. A
    // two-unit character after 298 units is dropped when more follows, leaving 298 and the
    // ellipsis.
    if (units > MAX_LINE_UNITS) return line.substr(0, cutAt) + ELLIPSIS;
  }
  return line;
}

std::vector<std::string> RunDiagnostics::bounded(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The closing note takes one of the places: 50 lines are all kept, while 51 become 49 and a note
  // that 2 more are not shown.
  const std::size_t kept = lines.size() <= MAX_LINES ? lines.size() : MAX_LINES - 1;
  out.reserve(kept + 1);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(cutLine(lines[i]));
  if (kept < lines.size()) {
    out.push_back(std::string(ELLIPSIS) + " and " + std::to_string(lines.size() - kept) + " more line(s) not shown.");
  }
  return out;
}

// ---- builders ----------------------------------------------------------------------------

std::string RunDiagnostics::ledgerFileLine(const std::filesystem::path& ledgerFile) {
  std::error_code ec;
  // The error-code overload does not throw for a file system error. A path that cannot be examined
  // is worded as not found.
  const bool there = std::filesystem::exists(ledgerFile, ec) && !ec;
  return "Collected frames: the ledger file " + ledgerFile.string() + " was " +
         (there ? "unreadable (could not be parsed)" : "not found") +
         ", so it was ignored and nothing counts as collected on previous nights.";
}

std::string RunDiagnostics::untilLine(const std::string& untilUtc, const std::string& darkEndUtc) {
  return "Until: planned only to " + untilUtc +
         " UTC (--until, the sequence's time condition), not to the end of darkness at " + darkEndUtc + " UTC.";
}

std::string RunDiagnostics::authorshipMarkerLine(const std::string& author, const std::optional<std::string>& message) {
  return "Plan authorship: could not mark this plan as " + author + "-authored (" + message.value_or("unknown error") +
         "); Replan may treat tonight as optimizer-authored and re-solve it.";
}

std::string RunDiagnostics::forecastHistoryLine(const std::optional<ForecastHistoryResult>& result,
                                                const std::string& besideFileName, const std::string& sourceId) {
  if (!result) return "Forecast history: nothing kept (the " + sourceId + " forecast is not recorded).";
  // A message outranks the outcome, so whatever the outcome says, a result that carries one is
  // worded as not kept.
  if (result->message) return "Forecast history: NOT kept \u2014 " + *result->message;
  if (result->outcome == ForecastHistoryOutcome::WRITTEN) {
    return "Forecast history: this " + sourceId + " forecast was added beside " + besideFileName + ".";
  }
  if (result->outcome == ForecastHistoryOutcome::DUPLICATE) {
    return "Forecast history: this " + sourceId + " forecast is already recorded beside " + besideFileName +
           ", so nothing was added.";
  }
  return "Forecast history: switched off, nothing kept.";
}

std::optional<std::string> RunDiagnostics::ledgerDropReason(std::int32_t rawVersion,
                                                            const std::optional<std::string>& rawConfigIdentity,
                                                            bool keptAsRead) {
  // The version is judged before keptAsRead and the config identity, so a ledger of version 2 or
  // more gets this reason whatever the other two say.
  if (rawVersion >= 2) {
    return "it declares version " + std::to_string(rawVersion) + ", newer than this build reads (version 1)";
  }
  if (keptAsRead || !rawConfigIdentity) return std::nullopt;
  return "it was accumulated against '" + *rawConfigIdentity + "', not the config this run plans";
}

std::string RunDiagnostics::tonightOwnerLine(const std::optional<std::string>& nightInProgress,
                                             const std::string& tonight, std::int64_t tonightRows,
                                             const std::optional<std::string>& dropReason) {
  const std::string head = "Tonight's frames (" + tonight;
  // A drop reason comes first because an ignored ledger cannot count anything, even if its
  // nightInProgress names tonight.
  if (dropReason) {
    return head + "): the collected-frames ledger was ignored (" + *dropReason +
           "), so NINA's progress counts them (a replan scales by it).";
  }
  if (nightInProgress && *nightInProgress == tonight) {
    return head + "): the collected-frames ledger is marked complete for tonight (" + std::to_string(tonightRows) +
           " row(s)), so they come off each target's demand per filter.";
  }
  if (nightInProgress) {
    return head + "): the collected-frames ledger is marked complete for " + *nightInProgress +
           ", not tonight, so NINA's progress counts them (a replan scales by it).";
  }
  return head +
         "): no collected-frames ledger marks tonight complete (nightInProgress absent), so NINA's progress counts "
         "them (a replan scales by it).";
}

std::string RunDiagnostics::scheduleReportLine(const std::filesystem::path& reportFile, const std::string& reason) {
  return "Schedule report: not written to " + reportFile.string() + " \u2014 " + reason + ".";
}

std::string RunDiagnostics::searchThreadsLine(std::int32_t threads, std::int32_t usableCpus) {
  return "Genetic search: " + std::to_string(threads) + " thread(s), " + std::to_string(usableCpus) +
         " CPU(s) usable by this process.";
}

std::string RunDiagnostics::randomSeedLine(std::int64_t seed, const std::optional<BudgetedSearch>& budgeted) {
  using RP = ReplicationProperties;
  const std::string n = std::to_string(seed);
  const std::string seedSetting = std::string("-D") + RP::SEED + "=" + n;
  if (!budgeted) return "Random seed: " + n + " (" + seedSetting + " plans this run again).";
  // A fixed run of G generations steps G + 1 times, the first population included.
  const std::int32_t steps = budgeted->generationsCompleted;
  // The line below names steps - 1 generations, and positiveInt accepts nothing under 1. Two steps
  // give 1, the smallest usable setting, while one step would give 0, so no setting is offered.
  if (steps < 2) {
    return "Random seed: " + n +
           " (the time budget stopped the search before its first bred generation, which no setting repeats).";
  }
  // For example, 120 steps with a population of 200 are repeated by 119 fixed generations and that
  // population. All three settings are named because the seed alone leaves the stopping point to
  // the clock.
  return "Random seed: " + n + " (the time budget let the search run " + std::to_string(steps) +
         " generations, counting the first population, and the same seed may stop at another; " + seedSetting +
         " -D" + RP::FIXED_GENERATIONS + "=" + std::to_string(steps - 1) + " -D" + RP::POPULATION + "=" +
         std::to_string(budgeted->population) + " plans this run again).";
}

std::string RunDiagnostics::storeWriteLine(const std::string& what, const std::string& why) {
  return store::storeWriteLine(what, why);
}

std::vector<std::string> RunDiagnostics::publishLines(const std::optional<std::vector<PublishReport>>& reports) {
  // No list and an empty list differ: the first stays silent, the second says that the run wrote
  // no shared store.
  if (!reports) return {};
  if (reports->empty()) return {"Shared store: nothing to publish (this run wrote no shared store)."};
  std::vector<std::string> out;
  for (const PublishReport& r : *reports) {
    const std::string label = r.fileName + " (store " + r.storeId + ")";
    switch (r.outcome) {
      case PublishOutcome::PUBLISHED:
        // The parentheses close the choice between the two wordings before the replacement
        // sentence is added, so that sentence can follow either of them.
        out.push_back((r.republished ? "Shared store: republished " + label + ": " + *r.republished + "."
                                     : "Shared store: published " + label + ".") +
                      (r.replaced ? " It replaced " + *r.replaced + "." : ""));
        break;
      case PublishOutcome::NOTHING_TO_PUBLISH:
        out.push_back("Shared store: nothing published for " + label + (r.problem ? ": " + *r.problem : "") + ".");
        break;
      case PublishOutcome::BUSY: {
        // An unreachable folder hides the reported problem, and "busy" stands in only when there
        // is neither.
        const std::string reason = r.unreachable ? "its data folder cannot be reached" : r.problem.value_or("busy");
        out.push_back("Shared store: " + label + " not published yet \u2014 " + reason +
                      "; retried at exit and on the next run.");
        break;
      }
      case PublishOutcome::FAILED:
        out.push_back("Shared store: publishing " + label + " FAILED \u2014 " +
                      r.problem.value_or("see vesperline-err.log") + "; retried at exit and on the next run.");
        break;
      case PublishOutcome::DISABLED:
        out.push_back("Shared store: switched off, " + label + " not published.");
        break;
    }
  }
  return out;
}

}  // namespace vesperline::run
