#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http/Http.h"
#include "support/text/Iso8601.h"
#include "transit/PlanetElements.h"
#include "transit/TransitElementsStore.h"

namespace vesperline::transit {

// Brings the elements cache up to date from the two catalogues, on the user's request:
// one GET per source, one after the other, then one update of the cache with the
// sections of the sources that gave planets. A failing source keeps its cached section;
// nothing here raises for a source or for the cache.
class TransitElementsRefresh {
 public:
  static constexpr const char* EXO_CLOCK_BASE_URL_SETTING = "vesperline.transit.exoClock.baseUrl";
  static constexpr const char* DEFAULT_EXO_CLOCK_BASE_URL = "https://www.exoclock.space";
  static constexpr const char* NASA_ARCHIVE_BASE_URL_SETTING = "vesperline.transit.nasaArchive.baseUrl";
  static constexpr const char* DEFAULT_NASA_ARCHIVE_BASE_URL = "https://exoplanetarchive.ipac.caltech.edu";
  static constexpr const char* USER_AGENT = "Vesperline (transit predictor; fetched on the user's request)";

  struct SourceOutcome {
    std::string source;
    bool ok = false;
    std::string message;  // the one line the user reads
  };

  struct Report {
    std::vector<SourceOutcome> outcomes;  // one per source, in source order
    bool anyOk() const;
  };

  // One catalogue: its name (the cache section's source), its request and its parser.
  struct Source {
    std::string name;
    http::Request request;
    std::function<ParsedElements(std::string_view body)> parse;
  };

  // 120 s per request and 5 s to connect; the client's own body cap, redirect and TLS rules.
  static http::ClientOptions defaultClientOptions();
  static std::shared_ptr<const http::Client> defaultClient();

  explicit TransitElementsRefresh(std::shared_ptr<const http::Client> client = defaultClient());

  // ExoClock, then the NASA Exoplanet Archive, at the base addresses of their settings.
  static std::vector<Source> sources();

  // Fetches every source, then updates the store once; `now` dates every new section.
  // Blocks until done.
  Report refresh(const TransitElementsStore& store, const text::Instant& now) const;

 private:
  std::shared_ptr<const http::Client> client_;
};

}  // namespace vesperline::transit
