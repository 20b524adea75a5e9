#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string>

#include "geneloom/UsableCpus.h"
#include "testing/OneCpu.h"

namespace geneloom {
namespace {

TEST(UsableCpus, TheAffinityMaskThenTheQuotaDecideThePoolSize) {
  struct Case {
    int affinity;
    std::optional<double> quota;
    int hardware;
    int threads;
  };
  const Case cases[] = {
      {16, std::nullopt, 16, 16},  // nothing restricts the process
      {4, std::nullopt, 16, 4},    // taskset -c 0-3
      {1, std::nullopt, 16, 1},    // one CPU allowed
      {8, std::nullopt, 16, 8},
      {0, std::nullopt, 8, 8},     // the mask could not be read: the hardware count
      {0, std::nullopt, 0, 1},     // nothing known: one thread
      {16, 2.0, 16, 2},            // a container of two CPUs
      {16, 1.5, 16, 2},            // a part CPU counts whole
      {16, 0.25, 16, 1},           // below one CPU: still one thread
      {4, 8.0, 16, 4},             // the mask is tighter than the quota
      {8, 0.0, 16, 8},             // a zero quota is no quota
      {8, -1.0, 16, 8},
      {0, 3.0, 16, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usableCpusFor(c.affinity, c.quota, c.hardware), c.threads)
        << c.affinity << " " << (c.quota ? std::to_string(*c.quota) : "none") << " " << c.hardware;
  }
}

TEST(UsableCpus, ControlGroupLimitsReadAsCpus) {
  struct Case {
    const char* text;
    std::optional<double> cpus;
  };
  const Case cpuMax[] = {
      {"max 100000\n", std::nullopt}, {"150000 100000\n", 1.5}, {"400000 100000", 4.0}, {"50000 100000\n", 0.5},
      {"", std::nullopt},             {"max", std::nullopt},    {"a b", std::nullopt},   {"100000 0\n", std::nullopt},
      {"1 2 3", std::nullopt},
  };
  for (const Case& c : cpuMax) EXPECT_EQ(quotaOfCpuMax(c.text), c.cpus) << c.text;

  struct CfsCase {
    const char* quota;
    const char* period;
    std::optional<double> cpus;
  };
  const CfsCase cfs[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"200000\n", "100000\n", 2.0},
      {"50000", "100000", 0.5},
      {"", "", std::nullopt},
      {"200000\n", "", std::nullopt},
  };
  for (const CfsCase& c : cfs) EXPECT_EQ(quotaOfCfs(c.quota, c.period), c.cpus) << c.quota << "/" << c.period;
}

TEST(UsableCpus, AThreadPinnedToOneCpuCountsOne) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  const int all = usableCpuCount();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, CPU_COUNT(&allowed));

  int pinned = 0;
  ASSERT_TRUE(vesperline::testing::onOneCpu([&] { pinned = usableCpuCount(); }));
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace geneloom
