#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Doubles.h"
#include "support/json/Json.h"

namespace vesperline::run {

// The site a plan was made at, as the plan file records it: the sites entry planned at
// (if any), latitude and longitude in degrees, and how it was chosen ("config" or "cli").
struct SiteStamp {
  std::optional<std::string> siteId;
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  std::string source;

  // A copy of the plan file's root object with "VesperlineSiteId" (only when the id is
  // present), "VesperlineSiteLatitude", "VesperlineSiteLongitude" and
  // "VesperlineSiteSource": a member already there is replaced where it stands, others
  // are appended. Never fails.
  json::Value intoPlanFile(const json::Value& root) const;

  friend bool operator==(const SiteStamp& a, const SiteStamp& b) {
    return a.siteId == b.siteId && sameDouble(a.latitudeDeg, b.latitudeDeg) && sameDouble(a.longitudeDeg, b.longitudeDeg) &&
           a.source == b.source;
  }
};

// The site a run planned for, as the session loader resolved it: its stamp and its notes.
struct RunSite {
  SiteStamp stamp;
  std::vector<std::string> notes;
};

// A copy of a result or report record with its five site keys set from the site;
// `siteNotes` only when there is a note. Every other key keeps its value.
template <class Record>
Record stampedWithSite(const Record& record, const RunSite& site) {
  Record out = record;
  out.siteId = site.stamp.siteId;
  out.siteLatitudeDeg = site.stamp.latitudeDeg;
  out.siteLongitudeDeg = site.stamp.longitudeDeg;
  out.siteSource = site.stamp.source;
  out.siteNotes = site.notes.empty() ? std::nullopt : std::optional(site.notes);
  return out;
}

}  // namespace vesperline::run
