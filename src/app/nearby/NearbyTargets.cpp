/*
 * Turns a session config into a ranked JSON report and a one-line summary. run checks the paths,
 * reads the config, passes it to rank, writes the report and takes the summary from that same
 * report, so file and printed line agree. rank touches no files: it gathers targets into groups,
 * reduces each group to one entry, sorts the entries and cuts the list to the limit.
 */
#include "app/nearby/NearbyTargets.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/config/ConfigJson.h"
#include "app/config/FilterRowSeconds.h"
#include "app/config/SessionConfigReader.h"
#include "app/config/TargetNaming.h"
#include "app/outputs/OutputGuard.h"
#include "astronomy/MosaicGeometry.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"

namespace vesperline::nearby {

namespace {


std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Members point into the config's target list, which must stay unchanged while groups exist. A
// group gets its first member as soon as it is created, so front() is always valid later. The
// total only breaks ties and does not reach the report.
struct Group {
  std::vector<const TargetConfig*> members;
  std::int64_t acceptedTotal = 0;
};

}  // namespace

// Built once, on the first call. Equality of entries goes through this codec as well, so a new
// field has to be added here for both the report and comparisons.
const codec::RecordCodec<NearbyTargets::Entry>& NearbyTargets::Entry::codec() {
  static const codec::RecordCodec<Entry> c = [] {
    using E = Entry;
    codec::RecordCodec<E> r("Entry");
    r.required("name", &E::name)
        .optional("mosaicId", &E::mosaicId)
        .withDefault("panelCount", &E::panelCount)
        .withDefault("isComplete", &E::isComplete)
        .withDefault("enabled", &E::enabled)
        .withDefault("category", &E::category)
        .optional("separationDeg", &E::separationDeg);
    return r;
  }();
  return c;
}

const codec::RecordCodec<NearbyTargets::Report>& NearbyTargets::Report::codec() {
  static const codec::RecordCodec<Report> c = [] {
    using R = Report;
    codec::RecordCodec<R> r("Report");
    r.required("atRaDeg", &R::atRaDeg).required("atDecDeg", &R::atDecDeg).required("entries", &R::entries);
    return r;
  }();
  return c;
}

// The point is taken as given; its range is checked by parseAt on the command line. Targets A
// (mosaic m1), B (no mosaic) and C (m1) get the keys "mosaic:m1", "solo:1" and "mosaic:m1", which
// makes two groups: A with C, and B.
NearbyTargets::Report NearbyTargets::rank(const SessionConfig& config, double raDeg, double decDeg,
                                          std::optional<std::int32_t> limit) {
  // Groups in the order their first target appears; a lone target's key holds its
  // position, so it never meets a mosaic or another lone target.
  std::vector<Group> groups;
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < config.targets.size(); ++i) {
    const TargetConfig& t = config.targets[i];
    const std::string key = t.mosaicId ? "mosaic:" + *t.mosaicId : "solo:" + std::to_string(i);
    // groups.size() is the index a new group is about to get. For a known key emplace changes
    // nothing and `it` leads to the earlier index.
    const auto [it, added] = byKey.emplace(key, groups.size());
    if (added) groups.emplace_back();
    // Looked up afresh for each target, since adding a group can move the vector's storage and
    // leave an older reference dangling.
    Group& g = groups[it->second];
    g.members.push_back(&t);
    for (const FilterConfig& row : t.filters) g.acceptedTotal += FilterRowSeconds::accepted(row);
  }

  struct Ranked {
    Entry entry;
    std::int64_t acceptedTotal = 0;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(groups.size());
  for (const Group& g : groups) {
    // The first member speaks for the whole group in name, enabled state and category; other
    // members are not consulted for these, even if they differ.
    const TargetConfig& first = *g.members.front();
    Entry e;
    if (!first.mosaicId) {
      e.name = TargetNaming::displayName(first).value_or("(unnamed)");
    } else if (first.mosaicName) {
      e.name = *first.mosaicName;
    } else {
      e.name = TargetNaming::displayName(first).value_or("(unnamed mosaic)");
    }
    e.mosaicId = first.mosaicId;
    e.panelCount = static_cast<std::int32_t>(g.members.size());
    e.enabled = first.enabled;
    e.category = codec::textOf(first.category);
    for (const TargetConfig* m : g.members) {
      // Stands before the coordinate check so that a completed panel without coordinates still
      // marks the entry complete.
      if (m->completedAtUtc) e.isComplete = true;
      if (!m->raDeg || !m->decDeg) continue;
      const double sep = angularSeparationDeg(raDeg, decDeg, *m->raDeg, *m->decDeg);
      // Panels 2.5 and 1.8 degrees away give the mosaic 1.8. If no member has both coordinates the
      // separation stays absent.
      if (!e.separationDeg || sep < *e.separationDeg) e.separationDeg = sep;
    }
    ranked.push_back(Ranked{std::move(e), g.acceptedTotal});
  }
  // For (1.2 degrees, 3600 s), (1.2 degrees, 600 s) and (none, 0 s) the order is 600, 3600, then
  // the one without a separation. Entries that both lack one are compared by total alone, and the
  // stable sort keeps config order for full ties.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const auto& sa = a.entry.separationDeg;
    const auto& sb = b.entry.separationDeg;
    if (sa.has_value() != sb.has_value()) return sa.has_value();
    if (sa && *sa != *sb) return *sa < *sb;
    return a.acceptedTotal < b.acceptedTotal;
  });

  Report report{raDeg, decDeg, {}};
  std::size_t keep = ranked.size();
  // An absent, zero or negative limit keeps everything. Of 5 entries, a limit of 3 keeps 3 and a
  // limit of 9 keeps 5.
  if (limit && *limit >= 1) keep = std::min(keep, static_cast<std::size_t>(*limit));
  for (std::size_t i = 0; i < keep; ++i) report.entries.push_back(std::move(ranked[i].entry));
  return report;
}

// Takes the first entry with a separation as the nearest, so the report must be in rank's order.
// The count is that of the entries kept after the limit.
std::string NearbyTargets::summaryOf(const Report& report) {
  const std::string count = std::to_string(report.entries.size());
  for (const Entry& e : report.entries) {
    if (e.separationDeg) {
      return count + " target(s); nearest is \"" + e.name + "\" at " + text::formatFixed(*e.separationDeg, 3) +
             "\u00b0";
    }
  }
  // An empty report ends here too, with a count of 0.
  return count + " target(s); none state coordinates, so none could be ranked.";
}

NearbyTargets::Outcome NearbyTargets::run(const std::string& configPath, double raDeg, double decDeg,
                                          std::optional<std::int32_t> limit, const std::string& reportPath) {
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as not a regular file
  // instead of throwing.
  if (!std::filesystem::is_regular_file(configPath, ec)) return Failed{config::notFoundMessage(configPath)};
  // Replacing the config or one of the program's own files with the report would lose it.
  if (auto refusal = outputs::outputOverInput(outputs::RunFiles().add("nearby-targets report", reportPath),
                                              outputs::RunFiles().add("session config", configPath), configPath)) {
    return Failed{std::move(*refusal)};
  }
  const Result<SessionConfig> read = config::readSessionConfig(
      configPath, config::ConfigReadTexts::allAs([](const std::string& path, const std::exception& failure) {
        return "Could not read " + fileNameOf(path) + ": " + failures::messageOrNull(failure);
      }));
  // Past this line the read has succeeded, which is what allows valueIf() to be dereferenced
  // below.
  if (const Refusal* refused = read.refusalIf()) return *refused;
  Report report = rank(*read.valueIf(), raDeg, decDeg, limit);

  const auto refused = refusedWrite(
      [&] {
        // Made absolute first because a bare file name has an empty parent path, which cannot be
        // created as a folder.
        const std::filesystem::path folder = std::filesystem::absolute(reportPath).parent_path();
        // An error here goes into `ec` and is not looked at; if the folder is missing, the write
        // below fails and supplies the reason.
        std::filesystem::create_directories(folder, ec);
        files::replaceFile(reportPath, config::writeJson(report));
      },
      [&](const std::exception& e) {
        return Failed{"Could not write " + fileNameOf(reportPath) + ": " + failures::notWrittenReason(reportPath, e)};
      });
  if (refused) return *refused;
  // Must come before the return, which moves the report away.
  std::string summary = summaryOf(report);
  return Wrote{std::move(report), std::move(summary)};
}

}  // namespace vesperline::nearby
