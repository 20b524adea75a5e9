#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/config/Refusal.h"
#include "app/config/SessionConfig.h"
#include "support/codec/Codec.h"

// The nearby-targets command: which of a config's targets and mosaics lie closest to a
// point of the sky. One entry per mosaic and per target that is no mosaic panel, nearest
// first, written as a JSON report with a one-line summary. Reads the config only; no
// network, cache or store.
namespace vesperline::nearby {

struct NearbyTargets {
  // One ranked target or mosaic; the fields are the report's keys, in this order.
  struct Entry {
    std::string name;
    std::optional<std::string> mosaicId;
    std::int32_t panelCount = 1;
    bool isComplete = false;  // a member has completedAtUtc
    bool enabled = true;      // of the first member
    std::string category = "ACTIVE";
    std::optional<double> separationDeg;  // smallest over the members that state both coordinates

    static const codec::RecordCodec<Entry>& codec();
    friend bool operator==(const Entry& a, const Entry& b) { return codec().equal(a, b); }
  };

  struct Report {
    double atRaDeg = 0.0;
    double atDecDeg = 0.0;
    std::vector<Entry> entries;

    static const codec::RecordCodec<Report>& codec();
    friend bool operator==(const Report& a, const Report& b) { return codec().equal(a, b); }
  };

  struct Wrote {
    Report report;
    std::string summary;
    friend bool operator==(const Wrote&, const Wrote&) = default;
  };
  using Failed = Refusal;
  using Outcome = Result<Wrote>;

  // Reads and decodes the config (the config rewrite's lenient reader), ranks it, writes
  // the report (every key, pretty, no final line break) through a temporary file, parent
  // folders created, and returns the summary. Every failure it knows of is a Failed: a
  // config that is no regular file, one that cannot be read or decoded, a report path
  // naming the config file itself, a report that cannot be written.
  static Outcome run(const std::string& configPath, double raDeg, double decDeg, std::optional<std::int32_t> limit,
                     const std::string& reportPath);

  // The ranking alone: groups by mosaic id (a lone target forms its own group), smallest
  // separation first (entries without one last), then the smaller accepted total, then
  // config order; a limit of 1 or more keeps that many entries.
  static Report rank(const SessionConfig& config, double raDeg, double decDeg, std::optional<std::int32_t> limit);

  // "<n> target(s); nearest is "<name>" at 0.123°", or the sentence for a report in
  // which no entry could be ranked.
  static std::string summaryOf(const Report& report);
};

}  // namespace vesperline::nearby
