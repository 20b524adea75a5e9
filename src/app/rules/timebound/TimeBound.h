#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/ReservationConfig.h"
#include "app/config/TargetConfig.h"
#include "model/TargetCategory.h"

namespace vesperline::timebound {

// Targets imaged only inside reserved windows: the host of a transit and a visited comet
// or asteroid. Their category is placed by their reservations, Active from the first
// reserved window until completed, Planned before; a mosaic follows its time-bound panel.
// Pure functions of the config's targets and reservations; `reference` is the epoch
// second windows are judged at: open when they end after it, begun when they start at or
// before it. Window texts are read with parseReservationInstant.
struct TimeBound {
  using Reservations = std::optional<std::vector<ReservationConfig>>;

  static constexpr std::string_view TRANSIT_MARK = "transit";

  // What to write into one target: at least one of the two is present.
  struct Marks {
    std::optional<std::string> timeBound;
    std::optional<std::string> visitStartedUtc;
    friend bool operator==(const Marks&, const Marks&) = default;
  };

  // One member of a list as the grouping rules see it.
  struct Member {
    bool lasting = false;
    std::optional<std::string> id;
    std::optional<std::string> groupKey;  // the mosaic id
    TargetCategory category = TargetCategory::ACTIVE;
    bool completed = false;
    bool sticky = false;
  };

  // A comet or asteroid (it has a motion), or timeBound "transit".
  static bool lasting(const TargetConfig& t);
  // timeBound "transit", or visitStartedUtc present: Active whatever its reservations say.
  static bool sticky(const TargetConfig& t);
  static bool isTimeBound(bool lasting, const std::optional<std::string>& id, const std::set<std::string>& hostIds);
  // `label` + " is a time-bound target, placed by its reservations: …".
  static std::string categoryRefusal(const std::string& label);

  // The `targetId` of every reservation whose kind is exactly "transit" or "visit";
  // entries without one are skipped, an absent list gives none.
  static std::set<std::string> hostIdsOf(const Reservations& reservations);
  // Hosts of a "transit" or "visit" whose window reads and ends after `reference`.
  static std::set<std::string> openHostIds(const Reservations& reservations, std::int64_t reference);
  // Hosts of a "transit" whose start reads and is at or before `reference`.
  static std::set<std::string> startedTransitHostIds(const Reservations& reservations, std::int64_t reference);
  // Per host, the mark of its earliest "visit" start at or before `reference`.
  static std::map<std::string, std::string> startedVisitStarts(const Reservations& reservations,
                                                               std::int64_t reference);
  // "2026-10-21T01:12:00Z".
  static std::string visitMarkOf(std::int64_t epochSec);
  // The marks one target gets; a present mark is never replaced.
  static std::optional<Marks> marksFor(const std::optional<std::string>& id, bool moving,
                                       const std::optional<std::string>& timeBound,
                                       const std::optional<std::string>& visitStartedUtc,
                                       const std::set<std::string>& begunTransitHosts,
                                       const std::map<std::string, std::string>& begunVisitStarts);
  // The targets with the marks of begun windows written; none when no target gets a mark
  // (the caller's list stands unchanged).
  static std::optional<std::vector<TargetConfig>> markStartedHosts(const std::vector<TargetConfig>& targets,
                                                                   const Reservations& reservations,
                                                                   std::int64_t reference);
  // The category every member of a time-bound group must move to, by member index;
  // members already in place, and every group with a completed member, are left out.
  static std::map<std::size_t, TargetCategory> moves(const std::vector<Member>& members,
                                                     const Reservations& reservations, std::int64_t reference);
  // The targets marked, then moved (a move to Active also switches the target on); none
  // when nothing changes (the caller's list stands unchanged).
  static std::optional<std::vector<TargetConfig>> deriveCategories(const std::vector<TargetConfig>& targets,
                                                                   const Reservations& reservations,
                                                                   std::int64_t reference);
  // The test of a member (its own alone flag, id and group key): time-bound alone, or in
  // a group with a member that is. `members` is read once, when the test is built.
  static std::function<bool(const Member&)> groupTest(const std::vector<Member>& members,
                                                      const Reservations& reservations);
  // groupTest over the config's targets, alone meaning lasting: true for every time-bound
  // target and every panel of a mosaic that holds one.
  static std::function<bool(const TargetConfig&)> configTest(const std::vector<TargetConfig>& targets,
                                                             const Reservations& reservations);
  // The reservation hosts and sticky targets with no window open at `reference`: their
  // load-time warnings stay quiet.
  static std::set<std::string> quietIds(const std::vector<TargetConfig>& targets, const Reservations& reservations,
                                        std::int64_t reference);

  // A config target as a member of the grouping rules.
  static Member memberOf(const TargetConfig& t);
};

}  // namespace vesperline::timebound
