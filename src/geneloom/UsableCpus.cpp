/*
 * Works out how many CPUs this process may really use on Linux: the size of its affinity mask,
 * lowered to the tightest control group CPU quota that applies to it. The quota search finds the
 * cgroup mounts, maps the process's group paths to folders under them and reads the limit in each
 * folder up to the mount point. Whatever cannot be read or parsed counts as no limit, so the
 * result falls back to the affinity count, then the hardware count, and is at least 1.
 */
#include "geneloom/UsableCpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace geneloom {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<long long> integerOf(std::string_view s) {
  s = trimmed(s);
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number that fits: "max", an empty text, "12x" and an overflowing
  // value all give no value, which the callers take as no quota.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> quotaOf(long long quota, long long period) {
  // In cgroup v1 a quota of -1 means unlimited, so it must not turn into a negative CPU count.
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<double>(quota) / static_cast<double>(period);
}

// A file that cannot be opened gives an empty text, not an error.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty parts are kept, so "0::/a" split by ':' gives "0", "" and "/a". The parts are views into
// `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = s.find(by, from);
    parts.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

bool hasToken(std::string_view list, std::string_view token) {
  const auto tokens = split(list, ',');
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Where a control group hierarchy is mounted: the mount point and the group path that
// its root stands for (not "/" inside a container that sees only its own groups).
struct Mount {
  std::filesystem::path point;
  std::string root;
};

// The folders of the process's group and of the groups above it within the mount,
// nearest first.
std::vector<std::filesystem::path> groupFolders(const Mount& mount, std::string_view group) {
  std::string relative(group);
  // With root "/box" and group "/box/app" this leaves "/app", which is then looked up below the
  // mount point.
  if (mount.root != "/" && relative.rfind(mount.root, 0) == 0) relative.erase(0, mount.root.size());
  std::vector<std::filesystem::path> folders;
  std::filesystem::path folder = mount.point / std::filesystem::path(relative).relative_path();
  for (;;) {
    folders.push_back(folder);
    // The mount point is the normal end; the other two tests stop the climb at the top of a path
    // that never meets it.
    if (folder == mount.point || !folder.has_relative_path() || folder.parent_path() == folder) return folders;
    folder = folder.parent_path();
  }
}

// No value means unlimited, so it gives way to any quota instead of counting as zero.
std::optional<double> tighter(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest CPU quota over the process's groups, in either cgroup version.
std::optional<double> cgroupQuota() {
  std::optional<Mount> v1;
  std::optional<Mount> v2;
  std::istringstream mounts(fileText("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root mountpoint options [tags] - fstype source superoptions"
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const auto head = split(std::string_view(line).substr(0, dash), ' ');
    const auto tail = split(std::string_view(line).substr(dash + 3), ' ');
    // Root and mount point are fields 3 and 4, ahead of the optional tags, so the varying number
    // of tags does not shift them.
    if (head.size() < 5 || tail.size() < 3) continue;
    const Mount m{std::string(head[4]), std::string(head[3])};
    if (tail[0] == "cgroup2" && !v2) v2 = m;
    // A v1 hierarchy names its controllers in the super options; whole tokens are compared, so
    // "cpuset" does not pass for "cpu".
    if (tail[0] == "cgroup" && hasToken(tail[2], "cpu") && !v1) v1 = m;
  }
  std::optional<double> quota;
  std::istringstream groups(fileText("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    // "hierarchy-id:controllers:path"; cgroup v2's line is "0::path".
    const auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    // Cut from the line instead of taken from fields[2], because the path may itself contain
    // colons: for "0::/a:b" the offset is 1 + 0 + 2 = 3, giving "/a:b".
    const std::string_view group = std::string_view(line).substr(fields[0].size() + fields[1].size() + 2);
    if (fields[0] == "0" && fields[1].empty() && v2) {
      // A limit on a parent group also binds its children, so every level counts.
      for (const auto& folder : groupFolders(*v2, group)) quota = tighter(quota, quotaOfCpuMax(fileText(folder / "cpu.max")));
    } else if (hasToken(fields[1], "cpu") && v1) {
      for (const auto& folder : groupFolders(*v1, group)) {
        quota = tighter(quota, quotaOfCfs(fileText(folder / "cpu.cfs_quota_us"), fileText(folder / "cpu.cfs_period_us")));
      }
    }
  }
  return quota;
}

int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The 0 returned on failure makes usableCpusFor use the hardware count instead.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

int usableCpusFor(int affinityCount, std::optional<double> quotaCpus, int hardwareCount) {
  int cpus = affinityCount > 0 ? affinityCount : std::max(hardwareCount, 1);
  if (quotaCpus && *quotaCpus > 0) {
    // Rounded up, so 8 CPUs with a quota of 2.5 give 3, and 0.5 gives 1. Comparing as double first
    // means only a value below `cpus` is cast to int.
    const double whole = std::ceil(*quotaCpus);
    if (whole < static_cast<double>(cpus)) cpus = std::max(1, static_cast<int>(whole));
  }
  return cpus;
}

std::optional<double> quotaOfCpuMax(std::string_view cpuMax) {
  const auto fields = split(trimmed(cpuMax), ' ');
  if (fields.empty() || fields.size() > 2) return std::nullopt;
  const auto quota = integerOf(fields[0]);
  // A lone quota is measured against a period of 100000: "50000" gives 0.5, and "150000 100000"
  // gives 1.5.
  const auto period = fields.size() == 2 ? integerOf(fields[1]) : std::optional<long long>(100000);
  if (!quota || !period) return std::nullopt;
  return quotaOf(*quota, *period);
}

std::optional<double> quotaOfCfs(std::string_view quotaUs, std::string_view periodUs) {
  const auto quota = integerOf(quotaUs);
  const auto period = integerOf(periodUs);
  if (!quota || !period) return std::nullopt;
  return quotaOf(*quota, *period);
}

int usableCpuCount() {
  return usableCpusFor(affinityCount(), cgroupQuota(), static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace geneloom
