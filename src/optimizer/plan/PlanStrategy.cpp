/*
 * Holds what the rule-based strategies share: the planning context, the single simulation pass and
 * the step from schedule to manual plan. SimulatedPlanStrategy::generate asks its factory function
 * for a policy factory, runs simulatePlan with it and converts the schedule using the session's
 * twilight ranges and targets. The context only points at its session but shares ownership of the
 * bins, comparator and run context.
 */
#include "optimizer/plan/PlanStrategy.h"

#include "model/ImagingSession.h"
#include "optimizer/manual/ManualPlanDecompiler.h"

namespace vesperline::optimizer {

// Null bins become an empty list and a null priority becomes the session's own order, so the
// accessors can dereference both without checks.
PlanGenerationContext::PlanGenerationContext(const ImagingSession& session, BinList bins,
                                             std::shared_ptr<const PriorityComparator> priority,
                                             std::shared_ptr<const RunContext> runContext)
    : session_(&session),
      bins_(bins ? std::move(bins) : std::make_shared<const std::vector<BinRef>>()),
      priority_(std::move(priority)),
      runContext_(std::move(runContext)) {
  if (!priority_) priority_ = priorityComparator(session.targetPriorityOrder());
}

// Each call makes a new comparator, so two contexts built here from one session compare unequal.
PlanGenerationContext PlanGenerationContext::of(const ImagingSession& session, BinList bins,
                                                std::shared_ptr<const RunContext> runContext) {
  return PlanGenerationContext(session, std::move(bins), priorityComparator(session.targetPriorityOrder()),
                               std::move(runContext));
}

std::string PlanGenerationContext::text() const {
  return "PlanGenerationContext(session=" + session_->nightDate().text() + " with " +
         std::to_string(session_->targets().size()) + " targets, bins=" + std::to_string(bins_->size()) +
         " bins, priority=PriorityComparator)";
}

bool operator==(const PlanGenerationContext& a, const PlanGenerationContext& b) {
  // The cheap pointer test comes first, and identical session pointers skip the deep comparison.
  // The run context takes no part in equality.
  if (a.priority_ != b.priority_) return false;
  if (a.session_ != b.session_ && !(*a.session_ == *b.session_)) return false;
  return sameBins(a.bins_, b.bins_);
}

Schedule simulatePlan(const PlanGenerationContext& ctx, const PolicyDriver::PolicyFactory& factory) {
  // Without bins the driver is never started and the schedule is empty.
  if (ctx.binCount() == 0) return Schedule{};
  if (!ctx.runContext()) return PolicyDriver::run(ctx.session(), ctx.bins(), factory);
  // The context's session and bins are not passed on here, so a run context built from other ones
  // would silently be simulated instead.
  return PolicyDriver::run(ctx.runContext(), factory);
}

SimulatedPlanStrategy::SimulatedPlanStrategy(std::string id, std::string label, FactoryOf factoryOf)
    : id_(std::move(id)), label_(std::move(label)), factoryOf_(factoryOf) {}

ManualPlan SimulatedPlanStrategy::generate(const PlanGenerationContext& ctx) const {
  return ManualPlanDecompiler::decompile(simulatePlan(ctx, factoryOf_(ctx)), ctx.session().twilightRanges(),
                                         ctx.session().targets());
}


}  // namespace vesperline::optimizer
