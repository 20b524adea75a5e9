/*
 * Tests the front end in process, with its services replaced by fakes and its output caught in
 * string streams. The path under test goes from run, which does the start-up steps and turns
 * escaped failures into text and an exit code, to dispatch, which picks a command or the
 * one-config mode, to runOneConfig, which loads, solves and prints. Recorder shows which steps ran
 * and in what order, while the OneConfig fixture feeds a session and a front made by hand. The
 * FrontEnd fixture changes the working directory and an environment variable of the whole process,
 * so its tests cannot share a process with others running at the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include "app/cli/CliTesting.h"
#include "app/cli/FrontEnd.h"
#include "app/cli/ScheduleTable.h"
#include "app/commandkit/CommandLog.h"
#include "app/commandkit/Usage.h"
#include "app/loader/LoaderLog.h"
#include "support/files/Files.h"
#include "support/http/Http.h"
#include "support/json/Json.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "testing/TempDir.h"

namespace vesperline::cli {
namespace {

using commandkit::LOGGER;
using commandkit::usageLine;
namespace Usage = commandkit::Usage;
using testing::fixturePath;
using testing::TempDir;

// Services whose every step records that it ran; each command handler records its
// arguments and answers 7.
struct Recorder {
  std::vector<std::string> calls;
  FrontEndServices services;

  // The fakes that record capture this, so a Recorder has to stay where it was built and outlive
  // each call made through those services.
  Recorder() {
    // An empty answer means that no check was asked for and the run goes on; a number ends the run
    // with that exit code.
    services.sqliteSelfCheck = [this](const std::vector<std::string>& args, const CommandContext&) -> std::optional<int> {
      calls.push_back("self-check");
      for (const std::string& a : args) {
        if (a == "--check-sqlite=/tmp/x") return 0;
      }
      return std::nullopt;
    };
    services.setUpStores = [this] { calls.push_back("stores"); };
    services.loadOneConfig = [this](const std::string& path, loader::ClockReading) -> OneConfigSession {
      calls.push_back("load " + path);
      // Throwing a text of its own lets a test tell a run that reached the loader from one that
      // stopped at the existence test.
      throw std::runtime_error("loader stand-in");
    };
    services.replicationRng = [] { return std::unique_ptr<dicewell::RandomNumberGenerator>(); };
    services.solve = [](std::shared_ptr<const ImagingSession>, const optimizer::GaSolveParams&) {
      return optimizer::GaSolveResult{};
    };
    services.commands = commandTable();
    for (Command& c : services.commands) {
      // The word is copied into the handler, which is called long after the loop variable has
      // gone.
      c.handler = [this, word = c.word](const std::vector<std::string>& args, const CommandContext&) {
        std::string call(word);
        // Brackets keep argument borders visible: an empty last argument shows as [] instead of
        // vanishing.
        for (const std::string& a : args) call += " [" + a + "]";
        calls.push_back(call);
        // 7 is neither the 0 of success nor the 1 of a failure, so seeing it proves that the
        // handler's own answer was passed through.
        return 7;
      };
    }
  }
};

struct Streams {
  std::ostringstream out;
  std::ostringstream err;
  // Must stay below out and err: members are initialized in declaration order, and the context is
  // built from those two streams.
  CommandContext ctx{out, err, clock()};
};

// Runs in a fresh working directory, so that files named like command words can be made,
// with a configuration folder of its own for the start-up's migration step.
class FrontEnd : public ::testing::Test {
 protected:
  // Both old values are read in the initializer list, before the body replaces them.
  FrontEnd() : previous_(std::filesystem::current_path()), previousConfig_(files::environment("XDG_CONFIG_HOME")) {
    std::filesystem::current_path(cwd_.path());
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  ~FrontEnd() override {
    // The destructor body runs before the members are destroyed, so the process has left cwd_ by
    // the time that TempDir goes.
    std::filesystem::current_path(previous_);
    // A variable that was not set is removed again, as an empty one would not be the same state.
    if (previousConfig_) {
      ::setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  TempDir cwd_;
  TempDir config_;
  std::filesystem::path previous_;
  std::optional<std::string> previousConfig_;
};

TEST_F(FrontEnd, DispatchHandsTheRemainingArgumentsToTheExactWordsFrontEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  // Only the first argument is looked up. In the last case the second word, plan, is also a
  // command, yet it is handed on as plain text.
  const Case cases[] = {
      {{"plan", "a.json", "none", "out.json"}, "plan [a.json] [none] [out.json]"},
      {{"replan"}, "replan"},
      {{"reserve-transit", "--night=2026-05-01", ""}, "reserve-transit [--night=2026-05-01] []"},
      {{"mosaic-grid", "plan"}, "mosaic-grid [plan]"},
  };
  for (const Case& c : cases) {
    Recorder r;
    Streams s;
    // Calling dispatch directly skips the start-up steps, so the command is the only recorded
    // call.
    EXPECT_EQ(dispatch(c.args, r.services, s.ctx), 7);
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call});
  }
}

TEST_F(FrontEnd, AnythingElseIsTheOneConfigModesPath) {
  cwd_.write("feasibility", "{}");
  cwd_.write("Plan", "{}");
  struct Case {
    std::string first;
    bool exists;
  };
  // The flag tells whether the constructor's fresh folder holds a file of that name. Spaces are
  // not trimmed, and an unknown option or an empty argument is a path like any other.
  const Case cases[] = {{"Plan", true},  {"feasibility", true}, {"PLAN", false},
                        {" plan", false}, {"plan ", false},      {"-x", false}, {"", false}};
  for (const Case& c : cases) {
    Recorder r;
    Streams s;
    try {
      dispatch({c.first, "plan"}, r.services, s.ctx);
      // Reached only when dispatch returns. It marks the test as failed without leaving the loop,
      // so the other cases still run.
      ADD_FAILURE() << "no failure for '" << c.first << "'";
    } catch (const std::runtime_error& e) {
      // Past the existence test the loader's stand-in fails.
      EXPECT_EQ(e.what(), c.exists ? "loader stand-in" : "Config file not found: " + c.first);
    }
    // A missing path must fail before the loader is called, so nothing may have been recorded for
    // it.
    EXPECT_EQ(r.calls, c.exists ? std::vector<std::string>{"load " + c.first} : std::vector<std::string>{});
  }
}

TEST_F(FrontEnd, StartUpRunsInOrderAndTheSelfCheckEndsTheRun) {
  {
    Recorder r;
    Streams s;
    // The -D setting is taken out before dispatch: replan is found as the first word and receives
    // only the a.
    EXPECT_EQ(run({"-Dvesperline.x=1", "replan", "a"}, r.services, s.ctx), 7);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"self-check", "stores", "replan [a]"}));
  }
  {
    // Behind a command word too: the self-check alone runs.
    Recorder r;
    Streams s;
    EXPECT_EQ(run({"plan", "--check-sqlite=/tmp/x"}, r.services, s.ctx), 0);
    EXPECT_EQ(r.calls, std::vector<std::string>{"self-check"});
  }
  {
    // The usage block still sets up the stores and migrates the legacy folder.
    config_.write("tarnwick/a.json", "{}");
    Recorder r;
    Streams s;
    EXPECT_EQ(run({}, r.services, s.ctx), 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"self-check", "stores"}));
    // The fixture points XDG_CONFIG_HOME at config_, so the legacy folder written above is the one
    // start-up finds.
    EXPECT_TRUE(std::filesystem::exists(config_ / "vesperline" / "a.json"));
    EXPECT_EQ(s.out.str(), "");
    EXPECT_EQ(s.err.str().rfind("Usage: Vesperline <session-config.json>\n", 0), 0u);
  }
}

TEST_F(FrontEnd, AFailureThatEscapesIsPrintedAndEndsWithOne) {
  Recorder r;
  Streams s;
  // No file named Plan exists here, so dispatch throws. run catches it, prints one line naming the
  // mode and answers 1.
  EXPECT_EQ(run({"Plan"}, r.services, s.ctx), 1);
  EXPECT_EQ(s.err.str(), "A failure in the one-config mode: Config file not found: Plan\n");
  EXPECT_EQ(s.out.str(), "");
}

// A failure that escapes is told by its kind as a user reads it (never a C++ type name),
// where it arose and its message: a refused value reads apart from a fault of the program.
TEST_F(FrontEnd, AnEscapedFailureNamesItsKindWhereItAroseAndItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    // With a closing line break this is the whole expected text. Without one it is only the
    // beginning, for messages whose wording comes from a library.
    std::string err;
  };
  // The standard types overlap, so the order in which kinds are tested matters:
  // std::invalid_argument is a std::logic_error but must read as an invalid value, and
  // filesystem_error is a std::runtime_error but must read as an input/output failure. The index
  // past the end, a std::out_of_range, stays an internal error.
  const Case cases[] = {
      {"a refused setting",
       [] { throw std::invalid_argument("-Dvesperline.replication.seed must be an integer, was 'x'"); },
       "An invalid value in the plan command: -Dvesperline.replication.seed must be an integer, was 'x'\n"},
      {"a broken internal check", [] { throw std::logic_error("the search left no population"); },
       "An internal error in the plan command: the search left no population\n"},
      {"an index past the end", [] { (void)std::vector<int>{}.at(3); },
       "An internal error in the plan command: "},
      {"a bad variant access", [] { (void)std::get<int>(std::variant<int, double>(1.0)); },
       "An internal error in the plan command: the program used a value it does not hold\n"},
      {"a value that is no failure", [] { throw 42; }, "An internal error in the plan command, with no message.\n"},
      {"a file", [] { throw files::FileError("Permission denied"); },
       "An input/output failure in the plan command: Permission denied\n"},
      {"the file system",
       [] { throw std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::io_error)); },
       "An input/output failure in the plan command: "},
      {"a reply", [] { throw http::HttpError(http::HttpError::Kind::TIMEOUT, "GET https://example.org/ timed out"); },
       "A network failure in the plan command: GET https://example.org/ timed out\n"},
      {"a file's text", [] { (void)json::parse("{"); }, "A malformed input in the plan command: "},
      {"memory", [] { throw std::bad_alloc(); }, "An out-of-memory failure in the plan command: the run was stopped\n"},
      {"any other failure", [] { throw std::runtime_error("Parallel evaluation failed"); },
       "A failure in the plan command: Parallel evaluation failed\n"},
      {"a cause",
       [] {
         try {
           throw std::logic_error("no bins");
         } catch (...) {
           // Has to be called inside the catch block, where it picks up the exception being
           // handled as the cause. The outer failure gives the first line, the nested one the line
           // that begins with Caused by.
           std::throw_with_nested(std::runtime_error("Parallel evaluation failed"));
         }
       },
       "A failure in the plan command: Parallel evaluation failed\nCaused by an internal error: no bins\n"},
      {"no message", [] { throw std::runtime_error(""); }, "A failure in the plan command, with no message.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // Only the plan handler is replaced. Should the case not throw, the 0 returned here fails the
    // check for 1 below.
    r.services.handler("plan") = [&c](const std::vector<std::string>&, const CommandContext&) -> int {
      c.fail();
      return 0;
    };
    Streams s;
    EXPECT_EQ(run({"plan"}, r.services, s.ctx), 1);
    const std::string err = s.err.str();
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_TRUE(err.starts_with(c.err)) << err;
    }
    EXPECT_TRUE(err.ends_with("\n")) << err;
    // Guards against library texts printed as they are: the message of std::bad_alloc is commonly
    // its own type name, which is why that case expects a sentence instead.
    EXPECT_EQ(err.find("std::"), std::string::npos) << err;
  }
  {
    // A failure of a start-up step arose before any command.
    Recorder r;
    // The command word is already on the command line, yet the failure must be placed at start-up
    // because plan has not begun.
    r.services.setUpStores = [] { throw std::logic_error("no stores"); };
    Streams s;
    EXPECT_EQ(run({"plan"}, r.services, s.ctx), 1);
    EXPECT_EQ(s.err.str(), "An internal error at start-up: no stores\n");
  }
}

// What the loader and the services it builds write for the user (warnings, the forecast
// cache's lines, the catalogue's reports) goes to the running command's streams, and
// nowhere once the command has ended.
TEST_F(FrontEnd, TheLoadersLinesGoToTheCommandsStreams) {
  Recorder r;
  r.services.handler("plan") = [](const std::vector<std::string>&, const CommandContext&) {
    loader::loaderWarn("Dropped the night.");
    loader::loaderWarnOnStandardError("Kept the ledger");
    // This text is expected in neither stream below, unlike the two warnings before it.
    loader::loaderNote("Said elsewhere.");
    loader::CommandStreams::out() << "[ForecastCache] hit\n";
    return 0;
  };
  Streams s;
  EXPECT_EQ(run({"plan"}, r.services, s.ctx), 0);
  // Both warnings end in exactly one period: the one written without it gains it, the one that has
  // it gets no second.
  EXPECT_EQ(s.err.str(), "Vesperline: warning: Dropped the night.\nVesperline: warning: Kept the ledger.\n");
  EXPECT_EQ(s.out.str(), "[ForecastCache] hit\n");
  // The streams of the finished command are still alive here, so an unchanged text proves that the
  // loader's output was detached from them and not merely lost.
  loader::loaderWarn("After the command.");
  loader::CommandStreams::out() << "after\n";
  EXPECT_EQ(s.err.str(), "Vesperline: warning: Dropped the night.\nVesperline: warning: Kept the ledger.\n");
  EXPECT_EQ(s.out.str(), "[ForecastCache] hit\n");
}

TEST_F(FrontEnd, StandardServicesReachEachCommandsFrontEnd) {
  const FrontEndServices standard = standardServices();
  Streams s;
  // The real handler runs here. A night that cannot be read is refused with its reason first and
  // the usage line last.
  EXPECT_EQ(standard.handler("reserve-transit")({"--night=x"}, s.ctx), 1);
  EXPECT_EQ(s.err.str(),
            "Invalid --night 'x' \u2014 expected YYYY-MM-DD.\n" + usageLine(Usage::reserveTransit()) + "\n");
  // A value of one space counts as blank, so the check declines and gives no exit code.
  EXPECT_EQ(standard.sqliteSelfCheck({"--check-sqlite= "}, s.ctx), std::nullopt);
}

// The one-config mode on a session and front made by hand: only the loading is faked.
class OneConfig : public ::testing::Test {
 protected:
  OneConfig() {
    services_ = Recorder().services;
    // The fakes read session_ and front_ when they are called, so a test can set either one after
    // the constructor has run.
    services_.loadOneConfig = [this](const std::string& path, loader::ClockReading) {
      loadedPath_ = path;
      // The four numbers are generations, population size, mutation and crossover probability; the
      // first test below looks for them in the solver's parameters.
      return OneConfigSession{session_, 40, 30, 0.1, 0.7};
    };
    services_.solve = [this](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
      // Compares pointers: the solver must get the very session that the loader returned, not an
      // equal copy.
      EXPECT_EQ(session, session_);
      params_ = params;
      optimizer::GaSolveResult result;
      result.paretoFront = front_;
      return result;
    };
    // The night's lines are logged at INFO and would not reach a capture at a stricter level. The
    // level outlives the fixture, so the destructor sets it to ERROR.
    log::setLevel(LOGGER, log::Level::INFO);
  }
  ~OneConfig() override { log::setLevel(LOGGER, log::Level::ERROR); }

  std::shared_ptr<const ImagingSession> session_ =
      testing::nightSession({testing::namedTarget("NGC 7293", testing::haOiiiPlans())});
  std::vector<ParetoEntry> front_;
  FrontEndServices services_;
  std::string loadedPath_;
  optimizer::GaSolveParams params_;
};

TEST_F(OneConfig, PrintsTheChosenScheduleAndLogsTheNight) {
  const Schedule schedule = testing::nightSchedule(*session_);
  front_ = {ParetoEntry{0.75, 0.5, schedule, 0.0}};
  const std::string config = fixturePath("app/cli/one-config.json").string();
  Streams s;
  // Has to exist before the run, as it collects the lines logged during its lifetime.
  const log::Capture capture;
  EXPECT_EQ(runOneConfig(config, services_, s.ctx), 0);
  EXPECT_EQ(loadedPath_, config);
  EXPECT_EQ(s.out.str(), scheduleTable(schedule, *session_));
  // The comparison above would accept any table both sides agree on, so this line pins real
  // figures: 5400 of 7200 seconds is 1h 30m of 2h 0m, or 75%.
  EXPECT_NE(s.out.str().find("Total scheduled: 1h 30m / 2h 0m desired  (75%)\n"), std::string::npos);
  EXPECT_EQ(s.err.str(), "");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "Vesperline info Night: 2026-07-15  Location: 40.0\u00b0, 5.0E-4\u00b0",
                                 "Vesperline info Twilight: 2026-07-16 02:30 \u2013 2026-07-16 10:45 UTC",
                                 "Vesperline info Targets: 1  Imaging blocks: 2",
                                 "Vesperline info Pareto front size: 1  Selected: utilization=0.750  quality=0.500",
                             }));
  // The config's genetic settings, dwell genes on, no time budget.
  EXPECT_EQ(params_.generations, 40);
  EXPECT_EQ(params_.populationSize, 30);
  EXPECT_EQ(params_.mutationProb, 0.1);
  EXPECT_EQ(params_.crossoverProb, 0.7);
  // Not part of the loaded session: runOneConfig adds this value itself.
  EXPECT_EQ(params_.dwellScale, 0.5);
  EXPECT_FALSE(params_.timeBudgetSec.has_value());
}

TEST_F(OneConfig, AnEmptyFrontPrintsNoTable) {
  Streams s;
  // front_ was left empty. Finding no solution is told on standard error but still counts as a
  // normal end, with exit code 0.
  EXPECT_EQ(runOneConfig(fixturePath("app/cli/one-config.json").string(), services_, s.ctx), 0);
  EXPECT_EQ(s.out.str(), "");
  EXPECT_EQ(s.err.str(), "No Pareto solutions found.\n");
}

TEST_F(OneConfig, ASessionWithoutNightsLogsTheEpoch) {
  // Replaces the fixture's session before the run; false leaves out the dark range.
  session_ = testing::nightSession({testing::namedTarget("NGC 7293", testing::haOiiiPlans())}, false);
  Streams s;
  const log::Capture capture;
  runOneConfig(fixturePath("app/cli/one-config.json").string(), services_, s.ctx);
  // Stops the test here if too few lines were logged, as the next line reads the second one.
  ASSERT_GE(capture.lines().size(), 2u);
  // Without a range both ends fall back to second 0, which prints as the first minute of 1970.
  EXPECT_EQ(capture.lines()[1], "Vesperline info Twilight: 1970-01-01 00:00 \u2013 1970-01-01 00:00 UTC");
}

TEST_F(OneConfig, AFolderPassesTheExistenceTestAndReachesTheLoader) {
  const TempDir folder;
  Streams s;
  // The exit code is left unchecked, since what counts is that the path reached the loader
  // unchanged.
  runOneConfig(folder.path().string(), services_, s.ctx);
  EXPECT_EQ(loadedPath_, folder.path().string());
}

}  // namespace
}  // namespace vesperline::cli
