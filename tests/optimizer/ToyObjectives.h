#pragma once

#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "optimizer/ScheduleEvaluator.h"

namespace vesperline::optimizer::testing {

// A two-objective stand-in for decode and score: utilization = x0 and quality =
// (1 - x0^2) / g with g = 1 + 9 x mean(x1..), so the best trade-offs have every other
// gene at 0. Optionally slow, to exercise time budgets.
class ToyObjectives final : public GenomeObjectives {
 public:
  explicit ToyObjectives(std::chrono::microseconds delay = std::chrono::microseconds(0)) : delay_(delay) {}

  Objectives evaluate(std::span<const double> genes) const override {
    evaluations.fetch_add(1);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (genes.empty()) return {};
    double sum = 0.0;
    for (std::size_t i = 1; i < genes.size(); ++i) sum += genes[i];
    const double g = genes.size() > 1 ? 1.0 + 9.0 * sum / static_cast<double>(genes.size() - 1) : 1.0;
    const double u = genes[0];
    return Objectives{u, (1.0 - u * u) / g};
  }

  mutable std::atomic<long> evaluations{0};

 private:
  std::chrono::microseconds delay_;
};

}  // namespace vesperline::optimizer::testing
