// Feeds arbitrary bytes to the forecast history's line reader and to the forecast
// cache's reader. A cache document that reads writes back to the same document; a
// history line that reads is the same record again after a trip through a store row.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "forecast/ForecastCache.h"
#include "forecast/ForecastHistory.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"

namespace vf = vesperline::forecast;
namespace json = vesperline::json;

namespace {

bool wholeMillis(const std::optional<vesperline::text::Instant>& i) { return !i || i->nano % 1'000'000 == 0; }

void historyLine(std::string_view text) {
  json::Value line;
  try {
    line = json::parse(text);
  } catch (const json::ParseError&) {
    return;
  }
  const auto record = vf::ForecastHistory::decode(line);
  if (!record) return;
  (void)vf::ForecastHistory::dedupeKey(*record);
  vesperline::store::shared::MergedRow row;
  row.values = vf::ForecastHistory::rowValuesOf(*record, line);
  const auto back = vf::ForecastHistory::recordOf(row);
  if (!back) __builtin_trap();
  // Rows keep milliseconds, so finer instants come back cut.
  if (wholeMillis(record->fetchedAtUtc) && wholeMillis(record->recordedAtUtc) && !(*back == *record)) __builtin_trap();
}

void cacheDocument(std::string_view text) {
  vf::ForecastCacheData document;
  try {
    document = vf::ForecastCache::parse(text);
  } catch (const json::ParseError&) {
    return;
  } catch (const vesperline::codec::DecodeError&) {
    return;
  }
  std::string written;
  try {
    written = vf::ForecastCache::writeJson(document);
  } catch (const vesperline::codec::EncodeError&) {
    return;  // a non-finite coordinate cannot be written as JSON
  } catch (const json::EncodeError&) {
    return;
  }
  if (!(vf::ForecastCache::parse(written) == document)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    historyLine(text);
  } else {
    cacheDocument(text);
  }
  return 0;
}
