#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/Schedule.h"
#include "model/plan/ManualPlan.h"
#include "optimizer/BinInfo.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/RunContext.h"
#include "optimizer/plan/PriorityComparator.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// What a rule-based strategy plans from: the session, its planning bins (switched-off
// filters already masked out) and the target order. The session must outlive the
// context.
class PlanGenerationContext {
 public:
  // `runContext`, when given, must be built from this session and these bins; the
  // strategies then simulate on it instead of building their own.
  PlanGenerationContext(const ImagingSession& session, BinList bins, std::shared_ptr<const PriorityComparator> priority,
                        std::shared_ptr<const RunContext> runContext = nullptr);
  // The context with the session's own priority order.
  static PlanGenerationContext of(const ImagingSession& session, BinList bins,
                                  std::shared_ptr<const RunContext> runContext = nullptr);

  const ImagingSession& session() const { return *session_; }
  const BinList& bins() const { return bins_; }
  std::int32_t binCount() const { return bins_ ? static_cast<std::int32_t>(bins_->size()) : 0; }
  const PriorityComparator& priority() const { return *priority_; }
  const std::shared_ptr<const PriorityComparator>& priorityRef() const { return priority_; }
  const std::shared_ptr<const RunContext>& runContext() const { return runContext_; }

  // "PlanGenerationContext(session=…, bins=…, priority=…)".
  std::string text() const;

  // Session and bins by value, the priority by identity.
  friend bool operator==(const PlanGenerationContext& a, const PlanGenerationContext& b);

 private:
  const ImagingSession* session_;
  BinList bins_;
  std::shared_ptr<const PriorityComparator> priority_;
  std::shared_ptr<const RunContext> runContext_;
};

// One simulation of every night of the context under the policy the factory makes, with
// no bin limit: on the context's run context when it has one, else through the driver.
Schedule simulatePlan(const PlanGenerationContext& ctx, const PolicyDriver::PolicyFactory& factory);

// A deterministic, rule-based alternative to the genetic search: simulates the session's
// nights under a policy of its own and returns the result as a plan of one block per
// lock run. Implementations are stateless.
class PlanStrategy {
 public:
  virtual ~PlanStrategy() = default;
  virtual ManualPlan generate(const PlanGenerationContext& ctx) const = 0;
  // Stable machine id, matched by the strategy option.
  virtual const std::string& id() const = 0;
  // Display label, also matched by the strategy option.
  virtual const std::string& label() const = 0;
};

// A strategy that simulates the session's nights once under the policy its factory makes
// and returns the plan of one block per lock run. Stateless.
class SimulatedPlanStrategy : public PlanStrategy {
 public:
  using FactoryOf = PolicyDriver::PolicyFactory (*)(const PlanGenerationContext&);

  ManualPlan generate(const PlanGenerationContext& ctx) const final;
  const std::string& id() const final { return id_; }
  const std::string& label() const final { return label_; }

 protected:
  SimulatedPlanStrategy(std::string id, std::string label, FactoryOf factoryOf);

 private:
  std::string id_;
  std::string label_;
  FactoryOf factoryOf_;
};

// The shortest time a lock on the target is kept before a rule-based policy looks at
// switching: its minimum imaging time, at least 900 seconds.
inline constexpr std::int64_t MINIMUM_TURN_SEC = 900;
inline std::int64_t turnSecFor(const RunContext& c, std::int32_t target) {
  return std::max(c.minImagingSec(target), MINIMUM_TURN_SEC);
}

}  // namespace vesperline::optimizer
