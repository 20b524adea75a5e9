#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "forecast/ForecastHistoryResult.h"
#include "store/SharedStores.h"

// The short lines that explain what a plan or replan run did behind the scenes, kept in
// the `diagnostics` of its result file, and the builders of their texts.
namespace vesperline::run {

// How publishing one shared store went, and one store's publishing as the store
// registry reports it.
using PublishOutcome = store::shared::PublishOutcome;
using PublishReport = store::SharedStores::PublishReport;

// What recording the loaded forecast in the forecast history did.
using ForecastHistoryOutcome = forecast::HistoryOutcome;
using ForecastHistoryResult = forecast::HistoryResult;

// The collector. One process-wide instance (`instance`) serves the run; others can be
// made for tests. Only the plan and replan pipeline opens a collection (`begin`) and only
// the result-file writer closes it (`drain`): lines added while none is open are dropped,
// so the same calls made by other commands leave no trace. Any thread may add.
class RunDiagnostics {
 public:
  static constexpr std::size_t MAX_LINES = 50;
  static constexpr std::size_t MAX_LINE_UNITS = 300;  // UTF-16 code units

  RunDiagnostics() = default;
  RunDiagnostics(const RunDiagnostics&) = delete;
  RunDiagnostics& operator=(const RunDiagnostics&) = delete;

  static RunDiagnostics& instance();

  // Empties the list, then opens the collection.
  void begin();
  // Appends the line while the collection is open; otherwise does nothing.
  void add(const std::string& line);
  // Closes the collection first (lines arriving later are dropped, not kept for a later
  // run), then takes and empties the list and returns it bounded. Empty after an empty
  // run and on a second drain.
  std::vector<std::string> drain();
  bool collecting() const { return collecting_.load(); }

  // At most MAX_LINES lines, each at most MAX_LINE_UNITS UTF-16 units: a longer line
  // keeps its first 299 units and "…" (a character beyond U+FFFF that would straddle
  // the cut is dropped whole, so no surrogate half is left); beyond 50 lines the first
  // 49 and "… and N more line(s) not shown.", N the lines left out. Order is kept.
  static std::vector<std::string> bounded(const std::vector<std::string>& lines);
  // The line cut to MAX_LINE_UNITS as above; unchanged when it fits.
  static std::string cutLine(const std::string& line);

  // ---- builders: each returns the text; the caller decides whether to add it ----------

  // The `--collected` ledger file was missing or could not be decoded. Looks at the file
  // system: "unreadable (could not be parsed)" when a file is there, else "not found".
  static std::string ledgerFileLine(const std::filesystem::path& ledgerFile);
  // `--until` (and the end of darkness) as "yyyy-MM-dd HH:mm" UTC texts.
  static std::string untilLine(const std::string& untilUtc, const std::string& darkEndUtc);
  // The authorship marker of a rule-based plan ("Greedy", "Dispatch", "Proportional")
  // could not be saved; no message reads "unknown error".
  static std::string authorshipMarkerLine(const std::string& author, const std::optional<std::string>& message);
  // What offering the loaded forecast to the forecast history gave; none when there was
  // nothing to record.
  static std::string forecastHistoryLine(const std::optional<ForecastHistoryResult>& result,
                                         const std::string& besideFileName, const std::string& sourceId);
  // Why the loader dropped the ledger as read: none when it kept it unchanged or the
  // ledger names no config. `rawVersion` and `rawConfigIdentity` are the ledger as read.
  static std::optional<std::string> ledgerDropReason(std::int32_t rawVersion,
                                                     const std::optional<std::string>& rawConfigIdentity,
                                                     bool keptAsRead);
  // Who counts tonight's frames: the ledger (marked complete for tonight) or NINA's
  // progress. `tonight` is "YYYY-MM-DD"; `tonightRows` the kept ledger's rows for tonight.
  static std::string tonightOwnerLine(const std::optional<std::string>& nightInProgress, const std::string& tonight,
                                      std::int64_t tonightRows, const std::optional<std::string>& dropReason);
  // The schedule report asked for with --schedule-report could not be written.
  static std::string scheduleReportLine(const std::filesystem::path& reportFile, const std::string& reason);
  // How many threads the genetic search ran on, against the CPUs the process may use.
  static std::string searchThreadsLine(std::int32_t threads, std::int32_t usableCpus);
  // A genetic search that a time budget bounded: the steps it ran (generationsCompleted,
  // the first population counted as one) and its population.
  struct BudgetedSearch {
    std::int32_t generationsCompleted = 0;
    std::int32_t population = 0;
  };
  // The seed drawn for a run that stated none, and the settings that plan the run again.
  // Without a time budget the seed alone does; under one, the same seed may stop at
  // another generation, so the line names the fixed generations (one fewer than the steps
  // run) and the population that repeat this run's, or says that none do when the budget
  // ended the search before its first bred generation.
  static std::string randomSeedLine(std::int64_t seed, const std::optional<BudgetedSearch>& budgeted = std::nullopt);
  // A shared-store row that could not be kept.
  static std::string storeWriteLine(const std::string& what, const std::string& why);
  // One line per publish report; an empty list gives the single "nothing to publish"
  // line; no list at all (publishing failed or is not armed) gives none.
  static std::vector<std::string> publishLines(const std::optional<std::vector<PublishReport>>& reports);

 private:
  std::atomic<bool> collecting_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vesperline::run
