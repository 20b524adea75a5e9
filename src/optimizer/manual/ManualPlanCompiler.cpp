/*
 * Replays a manual plan through a lock runner and reports what came of its blocks. Blocks are
 * sorted by start, assigned to the night that holds the start, and run in turn through a single
 * LockRunner, so what one block leaves in the runner is what the next one meets. For a block, the
 * code resolves target and filters, moves the runner to the start, gathers warnings, locks the
 * target up to the block end and sums the slots added since. The schedule is built once, after the
 * last night. The other functions compare, hash and print the results.
 */
#include "optimizer/manual/ManualPlanCompiler.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/Indices.h"
#include "optimizer/LockRunner.h"
#include "optimizer/TimeBins.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

namespace {

using Warning = ManualBlockWarning;


// Clamps instead of overflowing, so a block with a huge duration still gets an end after its
// start. Two numbers can only overflow when their signs agree, so the sign of b alone picks the
// limit: max + 1 gives max, min + (-1) gives min.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// A repeated warning is dropped and the first one keeps its place, so the list stays in order of
// finding.
void addWarning(std::vector<Warning>& warnings, Warning w) {
  if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
}

// For blocks that are given up before the runner is moved: no frames, no slots, and the whole
// duration counted as idle. A negative duration gives an idle tail of 0.
ManualBlockDiagnostic emptyDiagnostic(const ManualBlock& block, Warning warning) {
  ManualBlockDiagnostic d;
  d.idleTailSec = std::max<std::int64_t>(0, block.durationSec);
  d.warnings.push_back(warning);
  return d;
}

// The diagnostics by block id, in insertion order; a repeated id keeps its place.
class Diagnostics {
 public:
  void record(const std::string& id, ManualBlockDiagnostic d) {
    // entries_.size() is the index the new entry is about to get, so position_ and entries_ stay
    // in step. Recording A, B, A leaves A at 0 and B at 1, with A holding the second value.
    const auto [it, added] = position_.try_emplace(id, entries_.size());
    if (added) {
      entries_.emplace_back(id, std::move(d));
    } else {
      entries_[it->second].second = std::move(d);
    }
  }
  // Moves the entries out but leaves position_ as it was, so nothing may be recorded afterwards.
  std::vector<std::pair<std::string, ManualBlockDiagnostic>> take() { return std::move(entries_); }

 private:
  std::vector<std::pair<std::string, ManualBlockDiagnostic>> entries_;
  std::unordered_map<std::string, std::size_t> position_;
};

// The state of one compile call. The runner keeps its slots from night to night, so an instance is
// good for a single run.
class Compilation {
 public:
  Compilation(const ImagingSession& session, const BinList& bins, std::set<std::string> switchedOff)
      : session_(session),
        switchedOff_(std::move(switchedOff)),
        runner_(session, bins, std::nullopt, nullptr, switchedOff_),
        c_(runner_.context()) {
    const auto& targets = session.targets();
    // Plain assignment overwrites an earlier target of the same name; emplace would keep the first
    // one instead and change which target a block resolves to.
    for (std::size_t i = 0; i < targets.size(); ++i) byName_[targets[i]->displayName] = static_cast<std::int32_t>(i);
  }

  CompiledManualPlan run(const ManualPlan& plan) {
    const std::vector<TwilightRange> nights = sortedNights(session_);
    std::vector<std::size_t> order(plan.blocks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than blocks, as the plan is const. The sort is stable, so blocks with
    // equal starts are replayed in plan order and the earlier listed one gets the time first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return plan.blocks[a].startEpochSec < plan.blocks[b].startEpochSec;
    });
    std::vector<std::vector<std::size_t>> byNight(nights.size());
    std::vector<std::size_t> outside;
    for (std::size_t i : order) {
      const std::int64_t start = plan.blocks[i].startEpochSec;
      // Both ends of the range count as inside, and the first match wins: a start lying on an edge
      // shared by two nights goes to the earlier one. Only the start decides; a block running past
      // its night stays with it.
      const auto night = std::find_if(nights.begin(), nights.end(),
                                      [&](const TwilightRange& r) { return r.first <= start && start <= r.last; });
      if (night == nights.end()) {
        outside.push_back(i);
      } else {
        byNight[static_cast<std::size_t>(night - nights.begin())].push_back(i);
      }
    }

    Diagnostics diagnostics;
    for (std::size_t i : outside) {
      diagnostics.record(plan.blocks[i].id, emptyDiagnostic(plan.blocks[i], Warning::ENDS_OUTSIDE_NIGHT));
    }
    for (std::size_t n = 0; n < nights.size(); ++n) {
      if (byNight[n].empty()) continue;
      // The runner must enter the night before any of its blocks is compiled. When it refuses, the
      // blocks of that night are reported without being replayed.
      if (!runner_.beginNight(static_cast<std::int32_t>(n), nights[n])) {
        for (std::size_t i : byNight[n]) {
          diagnostics.record(plan.blocks[i].id, emptyDiagnostic(plan.blocks[i], Warning::FULLY_INFEASIBLE));
        }
        continue;
      }
      for (std::size_t i : byNight[n]) {
        const ManualBlock& block = plan.blocks[i];
        ManualBlockDiagnostic d = compileBlock(block, nights[n]);
        // Checked after the replay, so this warning comes last in the list. It looks at the span
        // the block asked for, not at the slots it got, and therefore also applies to a block with
        // an unknown target.
        if (session_.reservationWalls().wallOverlapping(block.startEpochSec,
                                                       saturatingAdd(block.startEpochSec, block.durationSec))) {
          addWarning(d.warnings, Warning::INSIDE_RESERVATION);
        }
        diagnostics.record(block.id, std::move(d));
      }
    }
    CompiledManualPlan out;
    // Must wait until all nights are replayed, because the slot indices in the diagnostics count
    // through the whole run and not per night.
    out.schedule = runner_.build();
    out.diagnostics = diagnostics.take();
    return out;
  }

 private:
  // The session position the block's target is at, or NO_TARGET.
  std::int32_t targetOf(const ManualBlock& block) const {
    const auto& targets = session_.targets();
    // The index is range-checked before use, and the name must agree as well. A block carrying
    // index 3 whose name differs from that of target 3 falls through to the lookup by name.
    if (block.targetIndex && *block.targetIndex >= 0 && u(*block.targetIndex) < targets.size() &&
        targets[u(*block.targetIndex)]->displayName == block.targetName) {
      return *block.targetIndex;
    }
    const auto it = byName_.find(block.targetName);
    return it == byName_.end() ? NO_TARGET : it->second;
  }

  // Replays one block and returns its diagnostic. Most warnings do not stop the work; only an
  // unknown target, an empty choice of plans or plans that are all switched off end it before the
  // lock is tried.
  ManualBlockDiagnostic compileBlock(const ManualBlock& block, const TwilightRange& night) {
    const std::int32_t target = targetOf(block);
    if (target == NO_TARGET) return emptyDiagnostic(block, Warning::UNKNOWN_TARGET);

    std::vector<Warning> warnings;
    std::vector<std::int32_t> allowed;
    if (block.filterNames) {
      for (const std::string& name : *block.filterNames) {
        // Each name contributes at most the first plan that matches it. With three names of which
        // two match, allowed has two entries, 2 < 3 raises the warning, and the block goes on with
        // those two.
        for (std::int32_t b = c_.planBegin(target); b < c_.planEnd(target); ++b) {
          if (c_.plan(b).filter.name() == name) {
            allowed.push_back(b);
            break;
          }
        }
      }
      if (allowed.size() < block.filterNames->size()) addWarning(warnings, Warning::UNKNOWN_FILTER);
    }
    if (c_.minImagingSec(target) > block.durationSec) addWarning(warnings, Warning::BELOW_TARGET_MINIMUM);
    const std::int64_t start = block.startEpochSec;
    const std::int64_t end = saturatingAdd(start, block.durationSec);
    if (end > night.last) addWarning(warnings, Warning::ENDS_OUTSIDE_NIGHT);

    // Has to come before the cursor, slot count and demand are read below, since these must
    // describe the moment the block begins. A cursor still beyond start means earlier work ran
    // into this block.
    runner_.skipTo(start);
    if (runner_.t() > start) addWarning(warnings, Warning::OVERLAPS_PREVIOUS);
    const auto firstSlot = static_cast<std::int32_t>(runner_.slots().size());
    const std::span<const double> remaining = runner_.remainingSnapshot();
    // Covers all blocks of the session, not just this target's. It is filled before the early
    // returns below, so those diagnostics carry it too.
    std::vector<std::pair<BlockRef, double>> remainingAtStart;
    remainingAtStart.reserve(u(c_.blockCount()));
    for (std::int32_t b = 0; b < c_.blockCount(); ++b) {
      remainingAtStart.emplace_back(c_.block(b), remaining[u(c_.canonicalBlock(b))]);
    }

    std::vector<std::int32_t> plans = allowed;
    // Without filter names the plans to check are all those of the target, while allowed stays
    // empty. A list that was given but matched nothing leaves plans empty and returns below, so an
    // empty allowed reaches replay only when no filters were named.
    if (!block.filterNames) {
      for (std::int32_t b = c_.planBegin(target); b < c_.planEnd(target); ++b) plans.push_back(b);
    }
    // Captures by reference, so warnings added later are still included. It moves its data out and
    // may therefore run only once, which holds because every call is a return.
    auto finish = [&] { return diagnosticFor(block, firstSlot, std::move(remainingAtStart), std::move(warnings)); };
    if (plans.empty()) return finish();
    // One plan that is still on is enough to continue. Returning here also keeps the demand and
    // feasibility warnings off a block that is switched off entirely.
    if (std::all_of(plans.begin(), plans.end(),
                    [&](std::int32_t b) { return FilterAvailability::isOff(c_.plan(b), switchedOff_); })) {
      addWarning(warnings, Warning::SWITCHED_OFF);
      return finish();
    }
    double wanted = 0.0;
    for (std::int32_t b : plans) wanted += remaining[u(c_.canonicalBlock(b))];
    if (wanted <= OPEN_FRAMES_ABOVE) addWarning(warnings, Warning::NO_REMAINING_DEMAND);
    if (const std::optional<Warning> w = feasibilityWarning(target, plans, start, end)) addWarning(warnings, *w);

    replay(target, allowed, end);
    // The night's end caps the target time: with the night ending at 10000 and the block at 12000,
    // stopping at 9500 warns and stopping at 10000 does not. A block that added no slot is not
    // said to have run dry.
    if (runner_.t() < std::min(night.last, end) && static_cast<std::int32_t>(runner_.slots().size()) > firstSlot) {
      addWarning(warnings, Warning::RAN_DRY_EARLY);
    }
    return finish();
  }

  // Steps of one bin length from the block's start while before its end, each counted as
  // feasible when the night's bin holding it has one of the block's plans valid. Steps
  // past the night's last bin all fall in that bin (the runner clamps), so they are
  // counted at once.
  std::optional<Warning> feasibilityWarning(std::int32_t target, const std::vector<std::int32_t>& plans,
                                            std::int64_t start, std::int64_t end) const {
    (void)target;
    const std::int64_t binSec = c_.binSec();
    const std::int64_t lastBinStart =
        runner_.nightStartEpochSec() + static_cast<std::int64_t>(runner_.nightBinCount() - 1) * binSec;
    std::uint64_t steps = 0;
    std::uint64_t feasible = 0;
    // No increment in the header: t advances only while it lies before the last bin, which bounds
    // the loop by the night's bins even if end was clamped to the largest integer.
    for (std::int64_t t = start; t < end;) {
      const BinInfo& bin = *runner_.binAt(t).bin;
      const bool ok = std::any_of(plans.begin(), plans.end(), [&](std::int32_t b) { return bin.validBlocks.contains(b); });
      if (t >= lastBinStart) {
        // Unsigned subtraction gives the right distance even where a signed one would overflow, as
        // end is above t here. The next line rounds up: 700 seconds in bins of 300 are (700 + 299)
        // / 300 = 3 steps, matching steps at 0, 300 and 600.
        const std::uint64_t span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(t);
        const std::uint64_t rest = (span + static_cast<std::uint64_t>(binSec) - 1) / static_cast<std::uint64_t>(binSec);
        steps += rest;
        if (ok) feasible += rest;
        break;
      }
      ++steps;
      if (ok) ++feasible;
      t += binSec;
    }
    // A block of zero or negative length never enters the loop and ends up here with no steps.
    // Otherwise, 2 feasible steps out of 3 give the partial warning and 3 out of 3 give none.
    if (steps == 0 || feasible == 0) return Warning::FULLY_INFEASIBLE;
    if (feasible < steps) return Warning::PARTIALLY_INFEASIBLE;
    return std::nullopt;
  }

  // One lock on the target up to the block end that never switches.
  void replay(std::int32_t target, const std::vector<std::int32_t>& allowed, std::int64_t end) {
    // Clears the deadline on every way out, including the early return when the lock fails, so
    // that it cannot cut short the next block.
    struct DeadlineGuard {
      LockRunner& runner;
      ~DeadlineGuard() { runner.setLockDeadline(std::nullopt); }
    } guard{runner_};
    runner_.setLockDeadline(end);
    const LockRunner* runner = &runner_;
    // Answers each choice with the target already locked, which is what keeps the runner from
    // switching during the block.
    auto keep = [runner](std::int32_t, const BinInfo&) { return runner->lockedTarget(); };
    if (!runner_.tryLock(target, allowed, keep)) return;
    while (runner_.t() < end) {
      if (!runner_.advanceLockToNextExposure(keep)) break;
    }
    runner_.releaseLock();
  }

  // Sums the slots from firstSlot to the end of the runner's list, so it has to be called before
  // another block adds its own.
  ManualBlockDiagnostic diagnosticFor(const ManualBlock& block, std::int32_t firstSlot,
                                      std::vector<std::pair<BlockRef, double>> remainingAtStart,
                                      std::vector<Warning> warnings) const {
    ManualBlockDiagnostic d;
    const std::span<const RunSlot> slots = runner_.slots();
    const auto count = static_cast<std::int32_t>(slots.size());
    std::int64_t tailFrom = block.startEpochSec;
    for (std::int32_t i = firstSlot; i < count; ++i) {
      const RunSlot& s = slots[u(i)];
      if (s.type == SlotType::IMAGING) {
        d.framesEmitted += s.numSubframes;
        d.imagedSec += s.durationSeconds;
      } else {
        d.overheadSec += s.durationSeconds;
      }
    }
    if (count > firstSlot) {
      // Gaps between slots are not idle tail; only the time after the last slot is. A block from
      // 1000 lasting 600 whose last slot ends at 1450 has a tail of 150, and one without slots has
      // 600.
      tailFrom = slots[u(count - 1)].endEpochSec();
      d.slotIndices = SlotIndexRange{firstSlot, count - 1};
    }
    const std::int64_t end = saturatingAdd(block.startEpochSec, block.durationSec);
    d.idleTailSec = end > tailFrom ? end - tailFrom : 0;
    d.remainingAtStart = std::move(remainingAtStart);
    d.warnings = std::move(warnings);
    return d;
  }

  // Declaration order matters: runner_ is built from switchedOff_, and c_ refers to the context
  // inside runner_, so they must be initialised in this sequence.
  const ImagingSession& session_;
  std::set<std::string> switchedOff_;
  LockRunner runner_;
  const RunContext& c_;
  std::unordered_map<std::string, std::int32_t> byName_;
};

std::string warningsText(const std::vector<Warning>& ws) {
  std::string out = "[";
  for (std::size_t i = 0; i < ws.size(); ++i) out += (i ? ", " : "") + codec::textOf(ws[i]);
  return out + "]";
}

}  // namespace

// A given set replaces the session's own unavailable filters and is not merged with them. Passing
// an empty set therefore differs from passing nullopt.
CompiledManualPlan ManualPlanCompiler::compile(const ManualPlan& plan, const ImagingSession& session,
                                               const BinList& bins,
                                               const std::optional<std::set<std::string>>& unavailableFilters) {
  Compilation compilation(session, bins, unavailableFilters ? *unavailableFilters : session.unavailableFilters());
  return compilation.run(plan);
}

bool operator==(const ManualBlockDiagnostic& a, const ManualBlockDiagnostic& b) {
  if (a.framesEmitted != b.framesEmitted || a.imagedSec != b.imagedSec || a.overheadSec != b.overheadSec ||
      a.idleTailSec != b.idleTailSec || a.warnings != b.warnings || !(a.slotIndices == b.slotIndices) ||
      a.remainingAtStart.size() != b.remainingAtStart.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.remainingAtStart.size(); ++i) {
    const auto& [ba, fa] = a.remainingAtStart[i];
    const auto& [bb, fb] = b.remainingAtStart[i];
    // The same pointer is enough; otherwise both must be set and point to equal blocks. Order
    // counts, as entries are compared position by position.
    if (!(ba == bb || (ba && bb && *ba == *bb)) || !sameDouble(fa, fb)) return false;
  }
  return true;
}

std::string ManualBlockDiagnostic::text() const {
  // Appended piece by piece: long chains of string temporaries trip a GCC 12 false
  // positive (-Wrestrict) in optimised builds.
  std::string out = "ManualBlockDiagnostic(framesEmitted=";
  out += std::to_string(framesEmitted);
  out += ", imagedSec=";
  out += std::to_string(imagedSec);
  out += ", overheadSec=";
  out += std::to_string(overheadSec);
  out += ", idleTailSec=";
  out += std::to_string(idleTailSec);
  out += ", remainingAtStart={";
  for (std::size_t i = 0; i < remainingAtStart.size(); ++i) {
    const auto& [block, frames] = remainingAtStart[i];
    if (i > 0) out += ", ";
    out += block->target->displayName;
    out += '/';
    out += block->filterPlan.filter.name();
    out += '#';
    out += std::to_string(block->index);
    out += '=';
    out += text::formatDouble(frames);
  }
  out += "}, warnings=";
  out += warningsText(warnings);
  out += ", slotIndices=";
  if (slotIndices.empty()) {
    out += "[]";
  } else {
    out += '[';
    out += std::to_string(slotIndices.first);
    out += "..";
    out += std::to_string(slotIndices.last);
    out += ']';
  }
  out += ')';
  return out;
}

// Linear search. The pointer refers into diagnostics, so it lasts only as long as that vector is
// left unchanged; an unknown id gives nullptr.
const ManualBlockDiagnostic* CompiledManualPlan::diagnosticOf(const std::string& id) const {
  for (const auto& [key, d] : diagnostics) {
    if (key == id) return &d;
  }
  return nullptr;
}

std::string CompiledManualPlan::text() const {
  std::string out = "CompiledManualPlan(schedule=" + std::to_string(schedule.slots.size()) + " slots, diagnostics={";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    out += (i ? ", " : "") + diagnostics[i].first + "=" + diagnostics[i].second.text();
  }
  return out + "})";
}

}  // namespace vesperline::optimizer

const std::vector<std::pair<vesperline::optimizer::ManualBlockWarning, std::string>>&
vesperline::codec::EnumNames<vesperline::optimizer::ManualBlockWarning>::values() {
  using W = vesperline::optimizer::ManualBlockWarning;
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid. A new enumerator needs its own entry here, as nothing in this list enforces
  // completeness.
  static const std::vector<std::pair<W, std::string>> names = {
      {W::OVERLAPS_PREVIOUS, "OVERLAPS_PREVIOUS"},
      {W::BELOW_TARGET_MINIMUM, "BELOW_TARGET_MINIMUM"},
      {W::PARTIALLY_INFEASIBLE, "PARTIALLY_INFEASIBLE"},
      {W::FULLY_INFEASIBLE, "FULLY_INFEASIBLE"},
      {W::NO_REMAINING_DEMAND, "NO_REMAINING_DEMAND"},
      {W::RAN_DRY_EARLY, "RAN_DRY_EARLY"},
      {W::ENDS_OUTSIDE_NIGHT, "ENDS_OUTSIDE_NIGHT"},
      {W::UNKNOWN_TARGET, "UNKNOWN_TARGET"},
      {W::UNKNOWN_FILTER, "UNKNOWN_FILTER"},
      {W::INSIDE_RESERVATION, "INSIDE_RESERVATION"},
      {W::SWITCHED_OFF, "SWITCHED_OFF"},
  };
  return names;
}

// Has to agree with operator==: blocks are hashed by value because equal blocks at different
// addresses compare equal.
std::size_t std::hash<vesperline::optimizer::ManualBlockDiagnostic>::operator()(
    const vesperline::optimizer::ManualBlockDiagnostic& d) const noexcept {
  using vesperline::hashCombine;
  std::size_t h = std::hash<std::int32_t>{}(d.framesEmitted);
  h = hashCombine(h, std::hash<std::int64_t>{}(d.imagedSec));
  h = hashCombine(h, std::hash<std::int64_t>{}(d.overheadSec));
  h = hashCombine(h, std::hash<std::int64_t>{}(d.idleTailSec));
  for (const auto& [block, frames] : d.remainingAtStart) {
    h = hashCombine(h, block ? std::hash<vesperline::ImagingBlock>{}(*block) : 0);
    h = hashCombine(h, vesperline::hashDouble(frames));
  }
  for (auto w : d.warnings) h = hashCombine(h, static_cast<std::size_t>(w));
  // All empty ranges compare equal, whatever their bounds, so they must not add to the hash: {0,
  // -1} and {5, 2} would otherwise hash differently.
  if (!d.slotIndices.empty()) {
    h = hashCombine(h, std::hash<std::int32_t>{}(d.slotIndices.first));
    h = hashCombine(h, std::hash<std::int32_t>{}(d.slotIndices.last));
  }
  return h;
}

std::size_t std::hash<vesperline::optimizer::CompiledManualPlan>::operator()(
    const vesperline::optimizer::CompiledManualPlan& p) const noexcept {
  std::size_t h = std::hash<vesperline::Schedule>{}(p.schedule);
  for (const auto& [id, d] : p.diagnostics) {
    h = vesperline::hashCombine(h, std::hash<std::string>{}(id));
    h = vesperline::hashCombine(h, std::hash<vesperline::optimizer::ManualBlockDiagnostic>{}(d));
  }
  return h;
}
