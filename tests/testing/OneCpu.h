#pragma once

#include <functional>

namespace vesperline::testing {

// Runs `work` on a new thread allowed only the first CPU this thread may use, as
// `taskset -c` would start a program; threads and programs it starts inherit that.
// Returns false, without running `work`, when the affinity cannot be set.
bool onOneCpu(const std::function<void()>& work);

}  // namespace vesperline::testing
