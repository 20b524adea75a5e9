/*
 * Turns config Moon profiles into planner profiles in two stages. profileMapAt builds the whole
 * map for one site key, with profileAt choosing a table through tableFor and checking it through
 * tableOf; forFilter then only looks names up in the finished map. The key comes from siteKeyOf
 * and none means no table at all. The functions share no state, and problems leave only through
 * the warning callback.
 */
#include "app/config/MoonAvoidanceTables.h"

namespace vesperline {

std::optional<std::string> MoonAvoidanceTables::siteKeyOf(const SessionConfig& config, const std::string& siteSource,
                                                          const std::optional<std::string>& siteId) {
  const std::size_t sites = config.sites ? config.sites->size() : 0;
  // Tested before the source, so a config with no list, an empty list or one entry gives "home"
  // even for "cli"; with two entries "cli" gives none.
  if (sites < 2) return "home";
  if (siteSource == "cli") return std::nullopt;
  return siteId;
}

MoonAvoidanceTables::ProfileMap MoonAvoidanceTables::profileMapAt(const std::vector<MoonProfileConfig>& profiles,
                                                                  const std::optional<std::string>& siteKey,
                                                                  const Warn& warn) {
  // Index by name first (later wins, first place kept), so only surviving profiles are
  // checked and warned about.
  std::vector<const MoonProfileConfig*> index;
  for (const auto& p : profiles) {
    bool replaced = false;
    // A linear search keeps the order of first appearance. For names A, B, A the third profile
    // takes over slot 0, so the result is the second A, then B. The pointers refer into
    // `profiles`, which must stay unchanged until the map is built.
    for (auto*& seen : index) {
      if (seen->name == p.name) {
        seen = &p;
        replaced = true;
        break;
      }
    }
    if (!replaced) index.push_back(&p);
  }
  ProfileMap out;
  out.reserve(index.size());
  for (const MoonProfileConfig* p : index) out.emplace_back(p->name, profileAt(*p, siteKey, warn));
  return out;
}

MoonAvoidanceProfile MoonAvoidanceTables::profileAt(const MoonProfileConfig& p,
                                                    const std::optional<std::string>& siteKey, const Warn& warn) {
  MoonAvoidanceProfile plain{p.name, p.separationDeg, p.widthDays, p.relaxScale, p.minAltDeg, p.maxAltDeg,
                             std::nullopt};
  if (!siteKey) return plain;
  const std::optional<MoonTableConfig> table = tableFor(p.tables, *siteKey);
  if (!table) return plain;
  MoonAvoidanceTable::Built built = tableOf(*table);
  if (built.problem) {
    // Calling an empty std::function throws std::bad_function_call, so a caller without a callback
    // gets the same fallback silently.
    if (warn) {
      warn("moon profile '" + p.name + "': its moon table for site '" + *siteKey + "' is ignored (" +
           *built.problem + "); its Lorentzian plans there");
    }
    return plain;
  }
  plain.table = std::move(built.table);
  return plain;
}

std::optional<MoonTableConfig> MoonAvoidanceTables::tableFor(const std::vector<MoonTableConfig>& tables,
                                                             const std::string& siteKey) {
  // Searching from the back makes the later of two tables for one site win. A table without a
  // `siteKey` matches no site, not even "home".
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (it->siteKey && *it->siteKey == siteKey) return *it;
  }
  return std::nullopt;
}

MoonAvoidanceTable::Built MoonAvoidanceTables::tableOf(const MoonTableConfig& t) {
  auto problem = [](std::string text) { return MoonAvoidanceTable::Built{std::nullopt, std::move(text)}; };
  // These tests guard the dereferences below and their order decides which problem is reported.
  // They ask only for presence: an empty list goes on to MoonAvoidanceTable::of.
  if (!t.filters) return problem("it names no filter it was built from");
  if (!t.agesDays) return problem("it has no Moon ages");
  if (!t.moonAltBandEdgesDeg) return problem("it has no Moon-altitude bands");
  if (!t.cells) return problem("it has no cells");
  return MoonAvoidanceTable::of(*t.filters, *t.agesDays, *t.moonAltBandEdgesDeg, *t.cells);
}

std::optional<MoonAvoidanceProfile> MoonAvoidanceTables::forFilter(const ProfileMap& profileMap,
                                                                   const std::optional<std::string>& profileName,
                                                                   const std::string& filterName) {
  if (!profileName) return std::nullopt;
  for (const auto& [name, profile] : profileMap) {
    // The first match is enough because profileMapAt leaves one entry per name.
    if (name == *profileName) return profile.forFilter(filterName);
  }
  return std::nullopt;
}

}  // namespace vesperline
