/*
 * Checks the lines a run reports: how they are collected, how they are cut to size and how each
 * outcome is worded. A collector takes lines from several threads between `begin` and `drain`, and
 * `drain` passes on at most 50 of them, the last a summary when more came in. The wording
 * functions are static and turn results into finished text, so the tests compare whole strings and
 * a changed word or blank fails.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/run/RunDiagnostics.h"
#include "testing/TempDir.h"

namespace vesperline::run {
namespace {

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

// UTF-16 units of valid UTF-8 text.
std::size_t unitsOf(const std::string& s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) are skipped, so a character counts once, at its lead byte. A
    // lead byte from 0xF0 up starts a four-byte character, which takes a surrogate pair: U+1F52D
    // counts 2, é counts 1.
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

TEST(RunDiagnosticsBounds, LineCountIsCappedWithASummaryLine) {
  struct Case {
    int lines;
    std::size_t kept;
    std::string last;
  };
  // The summary takes one of the 50 places, so a list that is too long keeps 49 lines: 51 lines
  // leave 51 - 49 = 2 hidden, 120 leave 71.
  const std::vector<Case> cases{
      {0, 0, ""},
      {50, 50, "line 50"},
      {51, 50, "\u2026 and 2 more line(s) not shown."},
      {120, 50, "\u2026 and 71 more line(s) not shown."},
  };
  for (const Case& c : cases) {
    const auto out = RunDiagnostics::bounded(numbered(c.lines));
    ASSERT_EQ(out.size(), c.kept) << c.lines;
    if (c.kept == 0) continue;
    EXPECT_EQ(out.back(), c.last) << c.lines;
    if (c.lines > 50) {
      EXPECT_EQ(out[48], "line 49") << c.lines;
    }
  }
}

TEST(RunDiagnosticsBounds, LongLinesAreCutAt300Utf16UnitsWithoutBreakingACharacter) {
  const std::string a300(300, 'a');
  EXPECT_EQ(RunDiagnostics::cutLine(a300), a300);
  // 301 units are one too many; 299 stay and the ellipsis, one unit itself, brings the line to
  // exactly 300.
  EXPECT_EQ(RunDiagnostics::cutLine(a300 + "b"), std::string(299, 'a') + "\u2026");

  // Two-byte and three-byte characters count one unit each.
  std::string accented;
  // Each pair is 2 units but 5 bytes, so a limit counted in bytes would cut this line although it
  // fits.
  for (int i = 0; i < 150; ++i) accented += "\u00e9\u2014";  // 300 units, 750 bytes
  EXPECT_EQ(RunDiagnostics::cutLine(accented), accented);
  const std::string cut = RunDiagnostics::cutLine(accented + "x");
  EXPECT_EQ(unitsOf(cut), 300u);
  // 149 pairs make 298 units and one more é makes 299, which is 149 * 5 + 2 = 747 bytes before the
  // ellipsis.
  EXPECT_EQ(cut, accented.substr(0, 149 * 5 + 2) + "\u2026");  // 149 pairs, one é, then the ellipsis

  // A character beyond U+FFFF (two units) that would straddle unit 299 is dropped whole.
  const std::string telescopes = std::string(298, 'a') + "\U0001F52D" + "tail";
  // After 298 letters one unit is left before the ellipsis and the pair needs two, so the result
  // has 299 units, not 300.
  const std::string cutPair = RunDiagnostics::cutLine(telescopes);
  EXPECT_EQ(cutPair, std::string(298, 'a') + "\u2026");
  // One unit earlier it fits and the line is cut after it.
  const std::string fits = std::string(297, 'a') + "\U0001F52D" + "tail";
  EXPECT_EQ(RunDiagnostics::cutLine(fits), std::string(297, 'a') + "\U0001F52D" + "\u2026");
  EXPECT_EQ(unitsOf(RunDiagnostics::cutLine(fits)), 300u);
}

TEST(RunDiagnosticsBounds, OnlyTheFirst49AreCutLaterLongLinesAreOnlyCounted) {
  // Each of the 60 lines is too long, but a line beyond the 49th adds only to the count: 60 - 49 =
  // 11.
  std::vector<std::string> lines(60, std::string(400, 'z'));
  const auto out = RunDiagnostics::bounded(lines);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out[0], std::string(299, 'z') + "\u2026");
  EXPECT_EQ(out[49], "\u2026 and 11 more line(s) not shown.");
}

TEST(RunDiagnosticsCollector, KeepsOnlyLinesOfAnOpenCollection) {
  RunDiagnostics d;
  EXPECT_TRUE(d.drain().empty());
  // Without an open collection the line is dropped, not held for the next `begin`.
  d.add("before begin");
  d.begin();
  d.add("one");
  d.add("two");
  EXPECT_EQ(d.drain(), (std::vector<std::string>{"one", "two"}));
  // `drain` also closes the collection, so lines are dropped until `begin` is called again.
  d.add("after drain");
  EXPECT_TRUE(d.drain().empty());
  d.begin();
  EXPECT_TRUE(d.drain().empty());
}

TEST(RunDiagnosticsCollector, ThreadsKeepTheirOwnOrder) {
  RunDiagnostics d;
  d.begin();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      // Each text names its thread and position, so order within a thread can be checked whatever
      // way the threads interleave.
      for (int i = 0; i < 100; ++i) d.add(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  // All threads must finish before `drain`, which would otherwise close the collection on lines
  // still to come; destroying a joinable std::thread would also end the process.
  for (auto& th : threads) th.join();
  // Draining returns at most 50 lines; the raw count is in the summary.
  const auto out = d.drain();
  // 4 * 100 lines came in and 49 are kept, which leaves 351.
  EXPECT_EQ(out.back(), "\u2026 and 351 more line(s) not shown.");
  std::vector<int> next(4, 0);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const int t = out[i][0] - '0';
    // The kept lines are the first to arrive, so each thread's own numbers must run 0, 1, 2
    // without a gap, however few of them made it in.
    EXPECT_EQ(out[i], std::to_string(t) + ":" + std::to_string(next[t]++));
  }
}

TEST(DiagnosticLines, PublishLinesPerOutcome) {
  using R = PublishReport;
  // An absent list says nothing at all, while an empty one is worth a line.
  EXPECT_TRUE(RunDiagnostics::publishLines(std::nullopt).empty());
  EXPECT_EQ(RunDiagnostics::publishLines(std::vector<R>{}),
            std::vector<std::string>{"Shared store: nothing to publish (this run wrote no shared store)."});
  // Rows match `expected` by position. An absent reason and an empty one are worded differently;
  // for BUSY the true flag wins over the text "locked". On a published row the reason turns the
  // verb into "republished", and the last field adds the sentence on what was replaced.
  const std::vector<R> reports{
      {"ab12", "imaging.db", PublishOutcome::PUBLISHED, false, std::nullopt},
      {"ab12", "imaging.db", PublishOutcome::NOTHING_TO_PUBLISH, false, ""},
      {"ab12", "imaging.db", PublishOutcome::NOTHING_TO_PUBLISH, false, std::nullopt},
      {"ab12", "imaging.db", PublishOutcome::BUSY, true, "locked"},
      {"ab12", "imaging.db", PublishOutcome::BUSY, false, std::nullopt},
      {"ab12", "imaging.db", PublishOutcome::BUSY, false, "locked by pc-2"},
      {"ab12", "imaging.db", PublishOutcome::FAILED, false, std::nullopt},
      {"ab12", "imaging.db", PublishOutcome::FAILED, false, "disk full"},
      {"ab12", "imaging.db", PublishOutcome::DISABLED, false, std::nullopt},
      {"ab12", "imaging.db", PublishOutcome::PUBLISHED, false, std::nullopt, std::nullopt,
       "a named pipe that stood at its name"},
      {"ab12", "imaging.db", PublishOutcome::PUBLISHED, false, std::nullopt,
       "its published file was not the one this computer published last",
       "another store's file (store id Zz-9) that stood at its name; none of its rows were taken in"},
  };
  const std::vector<std::string> expected{
      "Shared store: published imaging.db (store ab12).",
      "Shared store: nothing published for imaging.db (store ab12): .",
      "Shared store: nothing published for imaging.db (store ab12).",
      "Shared store: imaging.db (store ab12) not published yet \u2014 its data folder cannot be reached; retried at "
      "exit and on the next run.",
      "Shared store: imaging.db (store ab12) not published yet \u2014 busy; retried at exit and on the next run.",
      "Shared store: imaging.db (store ab12) not published yet \u2014 locked by pc-2; retried at exit and on the next "
      "run.",
      "Shared store: publishing imaging.db (store ab12) FAILED \u2014 see vesperline-err.log; retried at exit and on "
      "the next run.",
      "Shared store: publishing imaging.db (store ab12) FAILED \u2014 disk full; retried at exit and on the next run.",
      "Shared store: switched off, imaging.db (store ab12) not published.",
      "Shared store: published imaging.db (store ab12). It replaced a named pipe that stood at its name.",
      "Shared store: republished imaging.db (store ab12): its published file was not the one this computer published "
      "last. It replaced another store's file (store id Zz-9) that stood at its name; none of its rows were taken in.",
  };
  EXPECT_EQ(RunDiagnostics::publishLines(reports), expected);
}

TEST(DiagnosticLines, TonightOwnerLineCases) {
  struct Case {
    std::optional<std::string> nightInProgress;
    std::optional<std::string> dropReason;
    std::string rest;
  };
  // A drop reason is judged first: the first row names tonight and its ledger is still ignored.
  // Without one, the stated night is compared with 2026-07-15, and only a match takes the 4 rows
  // off the demand.
  const std::vector<Case> cases{
      {"2026-07-15", "it declares version 3, newer than this build reads (version 1)",
       "): the collected-frames ledger was ignored (it declares version 3, newer than this build reads (version 1)), "
       "so NINA's progress counts them (a replan scales by it)."},
      {"2026-07-15", std::nullopt,
       "): the collected-frames ledger is marked complete for tonight (4 row(s)), so they come off each target's "
       "demand per filter."},
      {"2026-07-14", std::nullopt,
       "): the collected-frames ledger is marked complete for 2026-07-14, not tonight, so NINA's progress counts them "
       "(a replan scales by it)."},
      {std::nullopt, std::nullopt,
       "): no collected-frames ledger marks tonight complete (nightInProgress absent), so NINA's progress counts them "
       "(a replan scales by it)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunDiagnostics::tonightOwnerLine(c.nightInProgress, "2026-07-15", 4, c.dropReason),
              "Tonight's frames (2026-07-15" + c.rest);
  }
}

TEST(DiagnosticLines, LedgerDropReason) {
  // Version 3 and a foreign config name both speak against this ledger; the version takes
  // precedence and is the one reported.
  EXPECT_EQ(RunDiagnostics::ledgerDropReason(3, "other.json", false),
            "it declares version 3, newer than this build reads (version 1)");
  EXPECT_EQ(RunDiagnostics::ledgerDropReason(1, "other.json", true), std::nullopt);
  // With no name given there is nothing to compare, so the ledger is kept.
  EXPECT_EQ(RunDiagnostics::ledgerDropReason(1, std::nullopt, false), std::nullopt);
  EXPECT_EQ(RunDiagnostics::ledgerDropReason(1, "other.json", false),
            "it was accumulated against 'other.json', not the config this run plans");
}

TEST(DiagnosticLines, FixedTexts) {
  vesperline::testing::TempDir dir;
  // Only the path is passed in, so what lies on disk picks the text: a file that exists is called
  // unreadable, a missing one not found.
  const auto present = dir.write("collected.json", "{not json");
  EXPECT_EQ(RunDiagnostics::ledgerFileLine(present),
            "Collected frames: the ledger file " + present.string() +
                " was unreadable (could not be parsed), so it was ignored and nothing counts as collected on previous "
                "nights.");
  EXPECT_EQ(RunDiagnostics::ledgerFileLine(dir / "missing.json"),
            "Collected frames: the ledger file " + (dir / "missing.json").string() +
                " was not found, so it was ignored and nothing counts as collected on previous nights.");
  EXPECT_EQ(RunDiagnostics::untilLine("2026-07-16 01:30", "2026-07-16 02:41"),
            "Until: planned only to 2026-07-16 01:30 UTC (--until, the sequence's time condition), not to the end of "
            "darkness at 2026-07-16 02:41 UTC.");
  // An absent cause is worded as "unknown error", so the brackets are not left empty.
  EXPECT_EQ(RunDiagnostics::authorshipMarkerLine("Dispatch", std::nullopt),
            "Plan authorship: could not mark this plan as Dispatch-authored (unknown error); Replan may treat tonight "
            "as optimizer-authored and re-solve it.");
  EXPECT_EQ(RunDiagnostics::storeWriteLine("the forecast history row", "the shared store is read-only"),
            "Shared store: the forecast history row not kept \u2014 the shared store is read-only (see "
            "vesperline-err.log).");
}

// The seed line claims only what plans the run again: without a time budget the seed;
// under one the fixed generations that repeat the steps run (a fixed run of G steps G + 1
// times), or nothing when the budget ended the search before it bred a generation.
TEST(DiagnosticLines, RandomSeedLineUnderEachBudget) {
  struct Case {
    std::optional<RunDiagnostics::BudgetedSearch> budgeted;
    std::string line;
  };
  // The count includes the first population, which the setting does not: 577 becomes
  // fixedGenerations=576 and 2 becomes 1, the smallest value the setting takes. A count of 1 would
  // need 0, which it refuses, so that row and the row with 0 offer no setting.
  const Case cases[] = {
      {std::nullopt, "Random seed: 42 (-Dvesperline.replication.seed=42 plans this run again)."},
      {RunDiagnostics::BudgetedSearch{577, 100},
       "Random seed: 42 (the time budget let the search run 577 generations, counting the first population, and the "
       "same seed may stop at another; -Dvesperline.replication.seed=42 -Dvesperline.replication.fixedGenerations=576 "
       "-Dvesperline.replication.population=100 plans this run again)."},
      {RunDiagnostics::BudgetedSearch{2, 100},
       "Random seed: 42 (the time budget let the search run 2 generations, counting the first population, and the "
       "same seed may stop at another; -Dvesperline.replication.seed=42 -Dvesperline.replication.fixedGenerations=1 "
       "-Dvesperline.replication.population=100 plans this run again)."},
      {RunDiagnostics::BudgetedSearch{1, 100},
       "Random seed: 42 (the time budget stopped the search before its first bred generation, which no setting "
       "repeats)."},
      {RunDiagnostics::BudgetedSearch{0, 100},
       "Random seed: 42 (the time budget stopped the search before its first bred generation, which no setting "
       "repeats)."},
  };
  for (const Case& c : cases) EXPECT_EQ(RunDiagnostics::randomSeedLine(42, c.budgeted), c.line);
}

TEST(DiagnosticLines, ForecastHistoryLineCases) {
  using O = ForecastHistoryOutcome;
  // No result at all means the source is not recorded; a result without an outcome, as in the next
  // case, is a failure and carries its cause.
  EXPECT_EQ(RunDiagnostics::forecastHistoryLine(std::nullopt, "m31.json", "open-meteo"),
            "Forecast history: nothing kept (the open-meteo forecast is not recorded).");
  EXPECT_EQ(RunDiagnostics::forecastHistoryLine(ForecastHistoryResult{std::nullopt, "it broke"}, "m31.json", "x"),
            "Forecast history: NOT kept \u2014 it broke");
  EXPECT_EQ(RunDiagnostics::forecastHistoryLine(ForecastHistoryResult{O::WRITTEN, std::nullopt}, "m31.json", "7timer"),
            "Forecast history: this 7timer forecast was added beside m31.json.");
  EXPECT_EQ(
      RunDiagnostics::forecastHistoryLine(ForecastHistoryResult{O::DUPLICATE, std::nullopt}, "m31.json", "7timer"),
      "Forecast history: this 7timer forecast is already recorded beside m31.json, so nothing was added.");
  EXPECT_EQ(RunDiagnostics::forecastHistoryLine(ForecastHistoryResult{O::DISABLED, std::nullopt}, "m31.json", "x"),
            "Forecast history: switched off, nothing kept.");
}

}  // namespace
}  // namespace vesperline::run
