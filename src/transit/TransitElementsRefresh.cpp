/*
 * Fetches the catalogues one after the other, parses each reply, and writes the usable results to
 * the cache in a single update. Each source ends in one outcome with a message for the user, and
 * only a source that gave planets adds a section. The cache is written after the last fetch, so a
 * failed write has to turn outcomes already marked as successful back into failures.
 */
#include "transit/TransitElementsRefresh.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/codec/Codec.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "transit/ExoClockElements.h"
#include "transit/NasaExoplanetArchiveElements.h"

namespace vesperline::transit {

bool TransitElementsRefresh::Report::anyOk() const {
  for (const auto& o : outcomes) {
    if (o.ok) return true;
  }
  return false;
}

http::ClientOptions TransitElementsRefresh::defaultClientOptions() {
  http::ClientOptions o;
  o.timeout = std::chrono::milliseconds(120'000);
  o.connectTimeout = std::chrono::milliseconds(5'000);
  return o;
}

std::shared_ptr<const http::Client> TransitElementsRefresh::defaultClient() {
  return http::makeClient(defaultClientOptions());
}

// A null client is replaced by the default one, so refresh can use client_ without a check.
TransitElementsRefresh::TransitElementsRefresh(std::shared_ptr<const http::Client> client)
    : client_(client ? std::move(client) : defaultClient()) {}

// The base addresses are read from the settings at each call, so a changed setting counts from the
// next refresh on.
std::vector<TransitElementsRefresh::Source> TransitElementsRefresh::sources() {
  const std::string exoClockBase = settings::asString(EXO_CLOCK_BASE_URL_SETTING, DEFAULT_EXO_CLOCK_BASE_URL);
  const std::string nasaBase = settings::asString(NASA_ARCHIVE_BASE_URL_SETTING, DEFAULT_NASA_ARCHIVE_BASE_URL);
  std::vector<Source> out;
  out.push_back({"ExoClock", http::Request::get(exoClockBase + "/database/planets_json"), &exoClock::parse});
  out.push_back({"NASA Exoplanet Archive", nasaArchive::request(nasaBase), &nasaArchive::parse});
  for (auto& s : out) s.request.headers.emplace_back("User-Agent", USER_AGENT);
  return out;
}

TransitElementsRefresh::Report TransitElementsRefresh::refresh(const TransitElementsStore& store,
                                                               const text::Instant& now) const {
  Report report;
  std::vector<TransitElementsSection> sections;
  for (const Source& source : sources()) {
    SourceOutcome outcome{source.name, false, ""};
    // Captures the outcome by reference, so it must be used within the same turn of the loop,
    // before the outcome is moved into the report.
    const auto couldNotFetch = [&](const std::exception& e) {
      outcome.ok = false;
      outcome.message = source.name + " could not be fetched (" + failures::messageOrTypeName(e) + "); kept the cached elements";
    };
    try {
      const http::Response reply = client_->send(source.request);
      if (!reply.isSuccess()) {
        outcome.message = source.name + " answered " + std::to_string(reply.status) + "; kept the cached elements";
      } else {
        ParsedElements parsed = source.parse(reply.text());
        // A reply that parses but holds no planet counts as a failure; otherwise an empty list
        // would replace the cached one.
        if (parsed.planets.empty()) {
          outcome.message = source.name + " returned no usable planet; kept the cached elements";
        } else {
          // Both numbers are taken before the planets and skip counts are moved into the section;
          // the message below needs them.
          const std::size_t n = parsed.planets.size();
          const std::int64_t k = parsed.skipped.total();
          sections.push_back(TransitElementsSection{source.name, TransitElementsStore::stamp(now),
                                                    std::move(parsed.planets), std::move(parsed.skipped)});
          outcome.ok = true;
          outcome.message = source.name + ": " + std::to_string(n) + " planets";
          if (k >= 1) outcome.message += " (" + std::to_string(k) + " left out)";
        }
      }
    } catch (const std::bad_alloc&) {
      // Has to stand before the std::exception handler, which would otherwise report lack of
      // memory as a failed fetch.
      throw;
    } catch (const std::invalid_argument& e) {  // the source's parser refused the reply's shape
      // std::invalid_argument derives from std::logic_error, so this handler must come first, or a
      // reply of the wrong shape would be rethrown by the next one.
      couldNotFetch(e);
    } catch (const std::logic_error&) {
      throw;  // a broken check is no failed fetch
    } catch (const std::exception& e) {  // whatever the client of the peer fails with
      couldNotFetch(e);
    }
    report.outcomes.push_back(std::move(outcome));
  }
  // With no new section there is nothing to store, and the cache is left untouched.
  if (!report.anyOk()) return report;
  const auto notWritten = [&](const std::exception& e) {
    for (auto& o : report.outcomes) {
      // Sources that failed earlier keep their own message; only those fetched successfully are
      // turned into write failures.
      if (!o.ok) continue;
      o.ok = false;
      o.message = o.source + " was fetched but the cache " + store.path().string() + " could not be written (" +
                  failures::messageOrNull(e) + ")";
    }
  };
  try {
    // The change starts from the document as it is at the time of the update, not from before the
    // fetches. Sections of sources that failed are carried over as they are.
    store.update([&sections](TransitElementsFile document) {
      for (const auto& s : sections) document = TransitElementsStore::withSection(document, s);
      return document;
    });
  } catch (const files::FileError& e) {
    notWritten(e);
  } catch (const codec::EncodeError& e) {
    notWritten(e);
  }
  return report;
}

}  // namespace vesperline::transit
