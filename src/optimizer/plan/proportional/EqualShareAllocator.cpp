#include "optimizer/plan/proportional/EqualShareAllocator.h"

#include <cmath>

namespace vesperline::optimizer {

namespace {
// Time below this is no time; a demand within this of a share fits the share.
constexpr double TOLERANCE = 1e-9;
}  // namespace

void EqualShareAllocator::allocate(const std::vector<double>& demands, double usableSec, std::vector<double>& alloc,
                                   std::vector<char>& capped) {
  const std::size_t n = demands.size();
  alloc.assign(n, 0.0);
  capped.assign(n, 0);
  if (n == 0 || std::isnan(usableSec) || usableSec <= 0.0) return;

  auto demandOf = [&](std::size_t i) { return demands[i] < 0.0 ? 0.0 : demands[i]; };
  double remaining = usableSec;
  std::size_t active = n;
  std::size_t rounds = n + 1;  // each round caps at least one entry or ends the loop
  while (remaining > TOLERANCE) {
    if (active < 1 || rounds < 1) break;
    --rounds;
    const double share = remaining / static_cast<double>(active);
    const double limit = share + TOLERANCE;
    bool cappedAny = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (capped[i] || !(demandOf(i) <= limit)) continue;
      alloc[i] = demandOf(i);
      capped[i] = 1;
      remaining -= alloc[i];
      --active;
      cappedAny = true;
    }
    if (!cappedAny) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!capped[i]) alloc[i] = share;
      }
      break;
    }
  }
}

}  // namespace vesperline::optimizer
