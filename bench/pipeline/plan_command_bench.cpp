// Wall time of the plan command end to end (load, remainder, darkness, solve, export and
// every output file) on a 7-night, 30-target session config with the simulated forecast,
// in-process through the program's own front end. Run by hand in Release:
// build/bench/bench/pipeline/bench_plan_command.
//   arg 0: the plan command at its default effort (a 180 s budget, 2000 generations of 100)
//   arg 1: fixed 500 generations of 150, the genetic solve of bench/genetic's default effort
//   arg 2: the default effort without weather: the simulated forecast reaches 4 of the 7
//          nights, planning without weather keeps all 7

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/FrontEnd.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "testing/TempDir.h"

namespace {

using namespace vesperline;

// Thirty targets spread over the sky of a September night, each through Ha and OIII.
std::string weekConfig(const char* forecastProvider) {
  std::ostringstream out;
  out << R"({"location": {"latitude": 39.74, "longitude": -104.99, "elevationMeters": 1610.0,)"
      << R"( "timezoneId": "America/Denver"}, "nightDate": "2026-09-10", "planNights": 7,)"
      << R"( "forecastProviderId": ")" << forecastProvider << R"(", "criteria": {"minAltitudeDeg": 25, "timeBinMinutes": 5}, "targets": [)";
  for (int i = 0; i < 30; ++i) {
    const double ra = std::fmod(240.0 + i * 7.5, 360.0);
    const double dec = -10.0 + (i % 6) * 12.0;
    out << (i ? "," : "") << R"({"name": "Field )" << i + 1 << R"(", "raDeg": )" << ra << R"(, "decDeg": )" << dec
        << R"(, "filters": [{"type": "Ha", "exposureSeconds": 300, "integrationHours": 4},)"
        << R"( {"type": "OIII", "exposureSeconds": 300, "integrationHours": 3}]})";
  }
  out << "]}";
  return out.str();
}

// Runs in a fresh temporary folder: the front end reads a first argument naming an
// existing path as a config, so a `plan` folder in the folder the bench was started
// from would turn the command into a config path.
class InTemporaryFolder {
 public:
  InTemporaryFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
  }
  InTemporaryFolder(const InTemporaryFolder&) = delete;
  InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::filesystem::path before_;
};

void BM_PlanCommand(benchmark::State& state) {
  const InTemporaryFolder folder;
  const std::filesystem::path& dir = folder.path();
  const std::filesystem::path config = dir / "week.json";
  files::writeFileDurably(config, weekConfig(state.range(0) == 2 ? "none" : "stub"));
  const settings::ScopedSetting now("vesperline.replication.nowEpochSec", "1789070400");  // 2026-09-10 20:00 UTC
  std::vector<std::string> args = {"plan", config.string(), "none", (dir / "week-plan.json").string()};
  std::optional<settings::ScopedSetting> generations;
  std::optional<settings::ScopedSetting> population;
  if (state.range(0) == 1) {
    generations.emplace("vesperline.replication.fixedGenerations", "500");
    population.emplace("vesperline.replication.population", "150");
  }
  const cli::FrontEndServices services = cli::standardServices();
  std::ostringstream out;
  std::ostringstream err;
  const commandkit::CommandContext ctx{out, err, vesperline::clock()};
  for (auto _ : state) {
    if (cli::dispatch(args, services, ctx) != 0) state.SkipWithError(err.str().c_str());
  }
}
BENCHMARK(BM_PlanCommand)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
