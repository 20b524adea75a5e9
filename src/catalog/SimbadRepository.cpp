/*
 * Answers a lookup from the cache or, on a miss, from the client, and converts the record to a sky
 * object the same way in both cases. The cache is asked with the normalised key, the client with
 * the identifier exactly as given. A fetched record is cached before it is returned, so a later
 * lookup needs no request.
 */
#include "catalog/SimbadRepository.h"

#include <charconv>
#include <cstdint>


#include "support/log/Log.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline::catalog {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Designation {
  std::string catalog;
  std::int32_t id = 0;
};

// "^(NGC|IC|M)\s+(\d+)$" over the whole text, case counts, ASCII digits only; a number
// that does not fit 32 bits is no designation.
std::optional<Designation> designationOf(std::string_view text) {
  // The three names begin with different letters, so at most one can match. "M  31" gives M and
  // 31; "MESSIER 31" starts with M but has no blank after it, and "NGC 224A" fails the digit test,
  // so both give none.
  for (std::string_view catalog : {"NGC", "IC", "M"}) {
    if (!text.starts_with(catalog)) continue;
    std::size_t i = catalog.size();
    const std::size_t spaceStart = i;
    while (i < text.size() && vesperline::text::isAsciiSpace(text[i])) ++i;
    if (i == spaceStart) continue;
    const std::string_view number = text.substr(i);
    if (number.empty()) continue;
    bool digits = true;
    for (char c : number) digits = digits && isDigit(c);
    if (!digits) continue;
    std::int32_t id = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), id);
    // from_chars reports a number that is too large: 2147483647 still fits, 2147483648 gives none.
    if (res.ec != std::errc() || res.ptr != number.data() + number.size()) return std::nullopt;
    return Designation{std::string(catalog), id};
  }
  return std::nullopt;
}

}  // namespace

SimbadRepository::SimbadRepository(std::shared_ptr<const SimbadClient> client, std::shared_ptr<SimbadCache> cache)
    : client_(std::move(client)), cache_(std::move(cache)) {}

std::shared_ptr<SimbadRepository> SimbadRepository::create(const SimbadClient::Report& report) {
  return std::make_shared<SimbadRepository>(
      std::make_shared<const SimbadClient>(SimbadClient::defaultClient(), SimbadTap::configuredMirrors(),
                                           &SimbadTap::systemMillis, report),
      std::make_shared<SimbadCache>(SimbadCache::defaultPath(), report));
}

std::optional<DeepSkyObject> SimbadRepository::resolve(const std::string& identifier, const Cancellation* cancel) const {
  const std::string key = SimbadCache::normalize(identifier);
  // get normalises the key once more, which leaves it unchanged.
  if (const auto hit = cache_->get(key)) {
    log::debug(LOGGER, "SIMBAD cache hit: '" + identifier + "'");
    return toDeepSkyObject(*hit);
  }
  log::info(LOGGER, "SIMBAD resolving: '" + identifier + "'");
  const auto record = client_->resolve(identifier, cancel);
  if (!record) return std::nullopt;
  cache_->put(key, *record);
  const std::string mainKey = SimbadCache::normalize(record->mainId);
  // The second entry lets a lookup by the main identifier hit as well. If "NGC 224" returns the
  // main identifier "M  31", the record is stored under "NGC 224" and "M 31"; equal keys are
  // stored once.
  if (mainKey != key) cache_->put(mainKey, *record);
  log::info(LOGGER, "SIMBAD resolved '" + identifier + "' \u2192 " + record->mainId + " (RA=" +
                        text::formatFixed(record->raDeg, 3) + "\u00b0, Dec=" + text::formatFixed(record->decDeg, 3) +
                        "\u00b0)");
  return toDeepSkyObject(*record);
}

DeepSkyObject SimbadRepository::toDeepSkyObject(const SimbadRecord& record) {
  DeepSkyObject d;
  // Only the text being matched is trimmed; name and simbadMainId keep the catalogue's spelling,
  // inner blanks included.
  const auto designation = designationOf(text::trimBlank(record.mainId));
  d.catalog = designation ? designation->catalog : "SIMBAD";
  d.id = designation ? designation->id : 0;
  d.name = record.mainId;
  d.raDeg = record.raDeg;
  d.decDeg = record.decDeg;
  d.type = record.otype;
  // Falls back to B only when V is absent, and stays empty when both are. vMag and bMag below
  // still tell which one it was.
  d.magnitude = record.vMag ? record.vMag : record.bMag;
  d.sizeArcmin = record.sizeArcmin;
  d.simbadMainId = record.mainId;
  d.vMag = record.vMag;
  d.bMag = record.bMag;
  return d;
}

}  // namespace vesperline::catalog
