#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesperline::outputs {

// The site a run planned for, as the session loader resolved it: its stamp (id, latitude
// and longitude in degrees, how it was chosen) and its notes.
struct RunSite {
  std::optional<std::string> siteId;
  double latitude = 0.0;
  double longitude = 0.0;
  std::string source;
  std::vector<std::string> notes;
};

// A copy of a result or report record with its five site keys set from the site;
// `siteNotes` only when there is a note. Every other key keeps its value.
template <class Record>
Record stampedWithSite(const Record& record, const RunSite& site) {
  Record out = record;
  out.siteId = site.siteId;
  out.siteLatitude = site.latitude;
  out.siteLongitude = site.longitude;
  out.siteSource = site.source;
  out.siteNotes = site.notes.empty() ? std::nullopt : std::optional(site.notes);
  return out;
}

}  // namespace vesperline::outputs
