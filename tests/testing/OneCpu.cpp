/*
 * Narrows the affinity of a short-lived thread rather than the caller's, and joins it before
 * reading the result.
 */
#include "testing/OneCpu.h"

#include <sched.h>

#include <thread>

namespace vesperline::testing {

bool onOneCpu(const std::function<void()>& work) {
  bool pinned = false;
  std::thread([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    // Stops once one CPU is set: with 2 and 5 allowed, it takes 2.
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &one);
    }
    if (sched_setaffinity(0, sizeof(one), &one) != 0) return;
    pinned = true;
    work();
  }).join();
  return pinned;
}

}  // namespace vesperline::testing
