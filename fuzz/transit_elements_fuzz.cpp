// Feeds arbitrary bytes to the elements cache reader: a document it reads merges
// without failing, and writing it and reading it back gives the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/codec/Codec.h"
#include "support/json/Json.h"
#include "transit/TransitElementsMerge.h"
#include "transit/TransitElementsStore.h"

namespace vt = vesperline::transit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vt::TransitElementsFile document;
  try {
    document = vt::TransitElementsStore::parse(text);
  } catch (const vesperline::json::ParseError&) {
    return 0;
  } catch (const vesperline::codec::DecodeError&) {
    return 0;
  }
  (void)vt::merged(document);
  if (!(vt::TransitElementsStore::parse(vt::TransitElementsStore::toJson(document)) == document)) __builtin_trap();
  return 0;
}
