/*
 * Merges a run's site into a copy of a plan's JSON root; the caller's root stays as it was.
 */
#include "app/run/RunSite.h"

#include <utility>

namespace vesperline::run {

json::Value SiteStamp::intoPlanFile(const json::Value& root) const {
  std::vector<json::Member> adds;
  if (siteId) adds.emplace_back("VesperlineSiteId", json::Value::string(*siteId));
  adds.emplace_back("VesperlineSiteLatitude", json::Value::number(latitudeDeg));
  adds.emplace_back("VesperlineSiteLongitude", json::Value::number(longitudeDeg));
  adds.emplace_back("VesperlineSiteSource", json::Value::string(source));
  json::Value out = root;
  for (json::Member& m : adds) {
    // Looked up in the copy, so stamping an already stamped plan replaces values instead of adding
    // a second member.
    if (json::Value* existing = out.find(m.first)) {
      *existing = std::move(m.second);
    } else {
      out.members().push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace vesperline::run
