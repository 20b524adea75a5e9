#pragma once

#include <optional>
#include <string_view>

// How many CPUs this process may actually keep busy: the ones its affinity mask allows,
// capped by a CPU quota of its control group when one is set. A machine's hardware count
// overstates it under `taskset` or in a container, and a pool sized by the hardware count
// then spends its time waiting for threads that cannot run.
namespace geneloom {

// The rule: the affinity count when known (above 0), else the hardware count, else 1;
// capped by the quota (in CPUs, rounded up, at least 1) when one is given.
int usableCpusFor(int affinityCount, std::optional<double> quotaCpus, int hardwareCount);

// The quota in CPUs of a control group's limit: cgroup v2's `cpu.max` text ("max 100000"
// or "150000 100000"), cgroup v1's `cpu.cfs_quota_us` and `cpu.cfs_period_us` texts (a
// quota of -1 means none). None when there is no limit or the text is not a limit.
std::optional<double> quotaOfCpuMax(std::string_view cpuMax);
std::optional<double> quotaOfCfs(std::string_view quotaUs, std::string_view periodUs);

// The rule over this process's affinity mask, its control groups' quotas (the tightest
// of its own group and the groups above it) and the hardware count. Reads the system
// every call.
int usableCpuCount();

}  // namespace geneloom
