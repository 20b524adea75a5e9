#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/config/Refusal.h"
#include "app/config/ReservationConfig.h"
#include "app/config/SessionConfig.h"
#include "app/loader/SiteResolver.h"
#include "app/rules/timebound/ReservationsAtLoad.h"
#include "app/transits/TransitReserve.h"
#include "app/transits/TransitsCommand.h"
#include "model/Target.h"
#include "model/TwilightRange.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "transit/TransitElementsStore.h"

// The reserve-transit command: one transit the user picked from the transits list is
// predicted again, judged at its host target (found among the config's targets or added),
// written into the session config as a reservation, and handed back as its stand-alone
// NINA container. Its own refusals say why and end "Nothing was reserved."; the config
// reader's and the rewrite's refusals are those of every editing command.
//
// A run takes the config's rewrite lock, reads the config with the rewrite's decoder and
// decides on it (a Keep, Write or Refuse: the night predicted again from the cached
// elements, the host found or added by TransitReserve, the rig's settings stamped by
// TransitStamp, the container built as the planning export builds a reserved transit).
// A Write is committed through ConfigRewrite::rewrite with the lock still held; its
// mutation decides again when a program that takes no lock changed the decoded config
// meanwhile, so a stale decision never overwrites it. The front end writes the container
// to --out only once the config that holds the reservation is on disk.
namespace vesperline::transits {

struct ReserveTransit {
  static constexpr const char* CLOSING = "Nothing was reserved.";
  static constexpr const char* CHANGED_MEANWHILE =
      "The config changed while this pick was being reserved; nothing was written. Pick again.";

  // What the user picked and chose on the command line; handed unchanged to every
  // decision of one run.
  struct Pick {
    text::LocalDate night;  // the night the list was read for
    std::string planet;     // as typed; also the name every message shows
    text::Instant windowStart;
    std::optional<std::string> filter;
    std::optional<std::int32_t> exposureSeconds;
    std::optional<std::string> replaceId;
    std::optional<std::filesystem::path> horizon;
    std::optional<transit::TransitElementsStore> elements;  // none: the per-user cache
    std::optional<loader::SiteNear> siteNear;
    std::optional<std::int32_t> baselineMinutes;
    std::optional<std::int32_t> maxExposureSec;  // 0: no maximum
    bool toFloor = false;
  };

  // What a run takes from its surroundings; the command line leaves every one at its
  // default, tests set them.
  struct Hooks {
    std::set<std::string> knownFeatures = defaultKnownFeatures();
    std::function<std::string()> newId = randomId;
    std::function<std::string()> newHostId = newTargetId;
    std::function<void()> afterDecision = [] {};
  };

  // The container of one reservation, or why it cannot run in NINA.
  struct Built {
    std::optional<json::Value> sequence;
    std::optional<std::string> reason;  // completes "cannot be run in NINA: …"
    std::optional<std::string> filterName;
    // What the user must know of how NINA runs it (the night the clocks go back).
    std::vector<std::string> notes;
  };

  // Already reserved: nothing to write.
  struct Keep {
    std::string reservationId;
    json::Value sequence;
    std::string summary;
    std::vector<std::string> siteNotes;
  };
  struct Write {
    SessionConfig config;
    std::string reservationId;
    json::Value sequence;
    std::string summary;
    std::vector<std::string> siteNotes;
  };
  struct Refuse {
    std::string message;
  };
  using Decision = std::variant<Keep, Write, Refuse>;

  struct Reserved {
    std::string summary;
    json::Value sequence;
    std::string reservationId;
    bool configWritten = false;
    bool reservationExisted = false;  // the written config already held this reservation
    std::vector<std::string> siteNotes;

    // The container as the plan file is written.
    std::string sequenceJson() const;
    // "<lead-in> container could not be written to <path>: <message>. Pick again."
    std::string containerFailure(const std::string& path, const std::optional<std::string>& message) const;
  };
  using Failed = Refusal;
  using Outcome = Result<Reserved>;

  // Under the config's rewrite lock, from the first read to the commit: reads the
  // config, decides, and commits a Write through the config rewrite, deciding again on
  // the fresh config when a program that takes no lock changed it on disk meanwhile.
  // Never writes the container; when it answers Reserved after a Write, the config that
  // holds the reservation is on disk. `now` is the time of the decision as the front end
  // settled it (the pinned instant of a reproducible run, else the clock's whole second).
  // The rewrite's round-trip warnings go to `warnings` (the command's error stream).
  static Outcome run(const std::string& configFile, const Pick& pick, const text::Instant& now,
                     std::ostream& warnings);
  static Outcome run(const std::string& configFile, const Pick& pick, const text::Instant& now,
                     std::ostream& warnings, const Hooks& hooks);

  // Keep, Write or Refuse for the pick on this config. Reads only the elements cache and
  // the horizon file; calls `newId` and `newHostId` at most once each.
  static Decision decide(const SessionConfig& config, const Pick& pick, const text::Instant& now,
                         const std::function<std::string()>& newId, const std::function<std::string()>& newHostId);

  // ---- the steps of the decision ----

  static TransitHostView hostView(const TargetConfig& target);
  // A stored instant, trimmed, as whole epoch seconds; none when it does not read.
  static std::optional<std::int64_t> parse(const std::optional<std::string>& text);
  // Whether the stored window shares a second with [start, end); an unreadable one never does.
  static bool overlaps(const ReservationConfig& reservation, std::int64_t startEpochSec, std::int64_t endEpochSec);
  // The stored window as message text; its raw texts in parentheses when it does not read.
  static std::string windowOf(const ReservationConfig& reservation);
  // The `transitBaselineMinutes` to store: changed only for a baseline asked that differs
  // from the one the config already gives.
  static std::optional<std::int32_t> rememberedBaseline(const SessionConfig& config,
                                                        std::optional<std::int32_t> askedMinutes);
  // The host's name with what the pick did to it: brought back, moved, ticked, or nothing.
  // `host` is an element of `before`; `after` has the same length and order.
  static std::string hostNote(const std::string& hostName, const std::vector<TargetConfig>& before,
                              const std::vector<TargetConfig>& after, const TargetConfig& host);
  static std::optional<std::string> completedHostRefusal(const SessionConfig& config, const TargetConfig& host,
                                                         const std::string& hostName);
  static std::optional<std::string> disabledHostRefusal(const TargetConfig& host, const std::string& hostName);
  static Built build(const SessionConfig& config, const ReservationConfig& entry, const TargetRef& host,
                     const TransitsCommand::NightInputs& inputs, const TwilightRange& darkWindow,
                     const timebound::ReservationSite& site);

  static std::set<std::string> defaultKnownFeatures();
  static std::string randomId();
};

}  // namespace vesperline::transits
