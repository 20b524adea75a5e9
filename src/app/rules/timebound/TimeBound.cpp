/*
 * Works out from the reservations which targets are tied to reserved windows and which category
 * each must have. The full path runs through deriveCategories: marks of windows that have begun
 * are written into a copy of the targets, each target is reduced to a Member, members are grouped
 * by mosaic, and one category is chosen per group. The marks must come first, because they keep a
 * target Active once its window has closed. No state is kept between calls, so a result depends
 * only on the arguments.
 */
#include "app/rules/timebound/TimeBound.h"

#include <algorithm>
#include <utility>

#include "app/rules/timebound/ReservationsAtLoad.h"
#include "model/Reservation.h"
#include "support/text/Iso8601.h"

namespace vesperline::timebound {

namespace {

// The key of a member's group: its mosaic id, or for a member without one a key of its
// own. Mosaic keys begin with a letter and private ones with a NUL, so they never meet.
std::string groupKeyOf(const TimeBound::Member& m, std::size_t index) {
  if (m.groupKey) return "M" + *m.groupKey;
  // The explicit length 2 keeps the leading NUL, since the bare literal would be read as an empty
  // string. Index 3 gives NUL, '#', '3', so members without a mosaic never share a group.
  return std::string("\0#", 2) + std::to_string(index);
}

}  // namespace

// visitStartedUtc does not count here, though it does in sticky: a target without motion that
// carries only that mark is sticky but not lasting, and moves leaves it alone unless it is a
// reservation host or shares a group with a time-bound member.
bool TimeBound::lasting(const TargetConfig& t) {
  return t.motion.has_value() || (t.timeBound && *t.timeBound == TRANSIT_MARK);
}

bool TimeBound::sticky(const TargetConfig& t) {
  return (t.timeBound && *t.timeBound == TRANSIT_MARK) || t.visitStartedUtc.has_value();
}

// A target without an id cannot be matched to a reservation, so only the lasting flag can make it
// time-bound.
bool TimeBound::isTimeBound(bool lasting, const std::optional<std::string>& id, const std::set<std::string>& hostIds) {
  if (lasting) return true;
  return id && hostIds.contains(*id);
}

std::string TimeBound::categoryRefusal(const std::string& label) {
  return label +
         " is a time-bound target, placed by its reservations: Active from its first reserved window until it is "
         "completed, Planned before.";
}

std::set<std::string> TimeBound::hostIdsOf(const Reservations& reservations) {
  std::set<std::string> ids;
  if (!reservations) return ids;
  for (const ReservationConfig& r : *reservations) {
    if (ReservationKinds::isKnown(r.kind) && r.targetId) ids.insert(*r.targetId);
  }
  return ids;
}

std::set<std::string> TimeBound::openHostIds(const Reservations& reservations, std::int64_t reference) {
  std::set<std::string> ids;
  if (!reservations) return ids;
  for (const ReservationConfig& r : *reservations) {
    if (!r.targetId || !ReservationKinds::isKnown(r.kind)) continue;
    const auto start = parseReservationInstant(r.windowStartUtc);
    const auto end = parseReservationInstant(r.windowEndUtc);
    // The start only has to be readable, so a window still ahead counts as open too. The end is
    // exclusive: a window ending at 2000 is open at reference 1999 and no longer at 2000.
    if (start && end && *end > reference) ids.insert(*r.targetId);
  }
  return ids;
}

std::set<std::string> TimeBound::startedTransitHostIds(const Reservations& reservations, std::int64_t reference) {
  std::set<std::string> ids;
  if (!reservations) return ids;
  for (const ReservationConfig& r : *reservations) {
    if (!r.targetId || r.kind != ReservationKinds::TRANSIT) continue;
    const auto start = parseReservationInstant(r.windowStartUtc);
    // The end is not looked at, so a window that is long over still counts as begun.
    if (start && *start <= reference) ids.insert(*r.targetId);
  }
  return ids;
}

std::map<std::string, std::string> TimeBound::startedVisitStarts(const Reservations& reservations,
                                                                 std::int64_t reference) {
  // Starts are compared as epoch seconds because their texts may carry different offsets:
  // 02:00+02:00 is earlier than 01:00Z although it sorts after it as text.
  std::map<std::string, std::int64_t> earliest;
  if (reservations) {
    for (const ReservationConfig& r : *reservations) {
      if (!r.targetId || r.kind != ReservationKinds::VISIT) continue;
      const auto start = parseReservationInstant(r.windowStartUtc);
      if (!start || *start > reference) continue;
      const auto [it, added] = earliest.emplace(*r.targetId, *start);
      // When the host already has an entry, emplace inserts nothing and the iterator points at the
      // stored start, which is lowered here if this one is earlier.
      if (!added && *start < it->second) it->second = *start;
    }
  }
  std::map<std::string, std::string> marks;
  for (const auto& [id, start] : earliest) marks.emplace(id, visitMarkOf(start));
  return marks;
}

std::string TimeBound::visitMarkOf(std::int64_t epochSec) { return text::formatInstant(epochSec); }

std::optional<TimeBound::Marks> TimeBound::marksFor(const std::optional<std::string>& id, bool moving,
                                                    const std::optional<std::string>& timeBound,
                                                    const std::optional<std::string>& visitStartedUtc,
                                                    const std::set<std::string>& begunTransitHosts,
                                                    const std::map<std::string, std::string>& begunVisitStarts) {
  if (!id) return std::nullopt;
  Marks m;
  if (!timeBound && begunTransitHosts.contains(*id)) m.timeBound = std::string(TRANSIT_MARK);
  // A visit mark needs a motion as well as a begun visit, whereas the transit mark above is given
  // to any begun transit host.
  if (!visitStartedUtc && moving) {
    if (const auto it = begunVisitStarts.find(*id); it != begunVisitStarts.end()) m.visitStartedUtc = it->second;
  }
  // Returning none here keeps the rule that a Marks value holds at least one mark, which
  // markStartedHosts relies on to decide whether to copy.
  if (!m.timeBound && !m.visitStartedUtc) return std::nullopt;
  return m;
}

std::optional<std::vector<TargetConfig>> TimeBound::markStartedHosts(const std::vector<TargetConfig>& targets,
                                                                     const Reservations& reservations,
                                                                     std::int64_t reference) {
  const std::set<std::string> transitHosts = startedTransitHostIds(reservations, reference);
  const std::map<std::string, std::string> visitStarts = startedVisitStarts(reservations, reference);
  if (transitHosts.empty() && visitStarts.empty()) return std::nullopt;
  std::optional<std::vector<TargetConfig>> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const TargetConfig& t = targets[i];
    const auto marks =
        marksFor(t.targetId, t.motion.has_value(), t.timeBound, t.visitStartedUtc, transitHosts, visitStarts);
    if (!marks) continue;
    // The list is copied once, at the first target that gets a mark; later marks go into the same
    // copy, whose indices match the caller's list.
    if (!out) out = targets;
    TargetConfig& copy = (*out)[i];
    if (marks->timeBound) copy.timeBound = marks->timeBound;
    if (marks->visitStartedUtc) copy.visitStartedUtc = marks->visitStartedUtc;
  }
  return out;
}

std::map<std::size_t, TargetCategory> TimeBound::moves(const std::vector<Member>& members,
                                                       const Reservations& reservations, std::int64_t reference) {
  std::map<std::size_t, TargetCategory> result;
  const std::set<std::string> hostIds = hostIdsOf(reservations);
  const bool anyLasting = std::any_of(members.begin(), members.end(), [](const Member& m) { return m.lasting; });
  // With no reservation host and no lasting member, no group can be time-bound, so the grouping is
  // skipped.
  if (hostIds.empty() && !anyLasting) return result;
  const std::set<std::string> open = openHostIds(reservations, reference);
  // Groups in the order their keys first appear, each with its indices ascending.
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string key = groupKeyOf(members[i], i);
    auto [it, added] = groups.try_emplace(key);
    if (added) keys.push_back(key);
    it->second.push_back(i);
  }
  for (const std::string& key : keys) {
    const std::vector<std::size_t>& group = groups.at(key);
    const auto any = [&](auto test) {
      return std::any_of(group.begin(), group.end(), [&](std::size_t i) { return test(members[i]); });
    };
    if (!any([&](const Member& m) { return isTimeBound(m.lasting, m.id, hostIds); })) continue;
    // One completed member freezes the whole group, so the other panels of its mosaic keep their
    // categories as well.
    if (any([](const Member& m) { return m.completed; })) continue;
    // One open or sticky member makes the whole group Active. For a mosaic of two panels where one
    // hosts a window ending at 2000 and neither is sticky, reference 1500 gives both Active and
    // reference 2000 gives both Planned.
    const TargetCategory category =
        any([&](const Member& m) { return (m.id && open.contains(*m.id)) || m.sticky; }) ? TargetCategory::ACTIVE
                                                                                         : TargetCategory::PLANNED;
    for (std::size_t i : group) {
      if (members[i].category != category) result.emplace(i, category);
    }
  }
  return result;
}

// The values are positional and must follow the order in which Member declares its fields. The
// sticky flag is read from the target's marks, so a Member built before marking would miss them.
TimeBound::Member TimeBound::memberOf(const TargetConfig& t) {
  return Member{lasting(t), t.targetId, t.mosaicId, t.category, t.completedAtUtc.has_value(), sticky(t)};
}

std::optional<std::vector<TargetConfig>> TimeBound::deriveCategories(const std::vector<TargetConfig>& targets,
                                                                     const Reservations& reservations,
                                                                     std::int64_t reference) {
  // A transit window from 1000 to 2000 first seen at reference 2500 is no longer open, but the
  // mark written here makes its host sticky, so moves still gives Active.
  std::optional<std::vector<TargetConfig>> marked = markStartedHosts(targets, reservations, reference);
  const std::vector<TargetConfig>& current = marked ? *marked : targets;
  std::vector<Member> members;
  members.reserve(current.size());
  for (const TargetConfig& t : current) members.push_back(memberOf(t));
  const std::map<std::size_t, TargetCategory> moved = moves(members, reservations, reference);
  // New marks are a change of their own, so the marked list is returned even when no category
  // moves; it is none when there were no marks either.
  if (moved.empty()) return marked;
  std::vector<TargetConfig> out = current;
  for (const auto& [index, category] : moved) {
    out[index].category = category;
    // Only a move switches a target on: one already Active but switched off stays off, and a move
    // to Planned leaves the switch as it was.
    if (category == TargetCategory::ACTIVE) out[index].enabled = true;
  }
  return out;
}

std::function<bool(const TimeBound::Member&)> TimeBound::groupTest(const std::vector<Member>& members,
                                                                   const Reservations& reservations) {
  std::set<std::string> hostIds = hostIdsOf(reservations);
  std::set<std::string> boundGroups;
  for (const Member& m : members) {
    // Members without a group key need no entry, because the returned test judges each member on
    // its own first.
    if (m.groupKey && isTimeBound(m.lasting, m.id, hostIds)) boundGroups.insert(*m.groupKey);
  }
  return [hostIds = std::move(hostIds), boundGroups = std::move(boundGroups)](const Member& m) {
    return isTimeBound(m.lasting, m.id, hostIds) || (m.groupKey && boundGroups.contains(*m.groupKey));
  };
}

// The returned test reads the target's own fields at each call, but host ids and mosaic groups
// stay as they were when it was built. After a change to the targets or reservations it has to be
// built again.
std::function<bool(const TargetConfig&)> TimeBound::configTest(const std::vector<TargetConfig>& targets,
                                                               const Reservations& reservations) {
  std::vector<Member> members;
  members.reserve(targets.size());
  for (const TargetConfig& t : targets) members.push_back(memberOf(t));
  return [test = groupTest(members, reservations)](const TargetConfig& t) { return test(memberOf(t)); };
}

std::set<std::string> TimeBound::quietIds(const std::vector<TargetConfig>& targets, const Reservations& reservations,
                                          std::int64_t reference) {
  std::set<std::string> ids = hostIdsOf(reservations);
  for (const TargetConfig& t : targets) {
    if (sticky(t) && t.targetId) ids.insert(*t.targetId);
  }
  // Open hosts are removed last so that a sticky target with another window ahead is not quiet. A
  // host whose windows cannot be read is never open and therefore stays in the set.
  for (const std::string& open : openHostIds(reservations, reference)) ids.erase(open);
  return ids;
}

}  // namespace vesperline::timebound
