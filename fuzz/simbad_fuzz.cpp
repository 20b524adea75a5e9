// Feeds arbitrary bytes to the readers of outside catalogue data: the table test and the
// CSV reply reader (network input), and the cache file reader (a file users may edit).
// Whatever they accept must be finite and must write back to the same entries.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/SimbadCache.h"
#include "catalog/SimbadClient.h"
#include "catalog/SimbadTap.h"

using namespace vesperline;

namespace {

bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  catalog::SimbadTap::isTable(text, "main_id");
  if (const auto record = catalog::SimbadClient::parseCsv(text)) {
    if (!std::isfinite(record->raDeg) || !std::isfinite(record->decDeg)) __builtin_trap();
    if (!finite(record->vMag) || !finite(record->bMag) || !finite(record->sizeArcmin)) __builtin_trap();
    if (record->mainId.empty()) __builtin_trap();
  }
  catalog::SimbadClient::parseCsvLine(text);
  try {
    const auto entries = catalog::SimbadCache::parse(text);
    if (!(catalog::SimbadCache::parse(catalog::SimbadCache::encode(entries)) == entries)) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
