// Feeds arbitrary bytes to the readers of the run's compact JSON files: the selection
// preference (a file the user hands to plan and replan) and the result file. Whatever they
// accept must write back and read again to the same record; whatever they refuse must be
// refused with a parse or decode error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/outputs/PlanResult.h"
#include "app/outputs/SelectionPreferenceFile.h"

namespace {

using namespace vesperline;

void preference(std::string_view text) {
  optimizer::SelectionPreference p;
  try {
    p = outputs::readSelectionPreference(text);
  } catch (const json::ParseError&) {
    return;
  } catch (const codec::DecodeError&) {
    return;
  }
  const std::string written =
      json::writeCompact(outputs::selectionPreferenceCodec().encode(p, outputs::cliJson::ENCODE));
  const auto again = outputs::readSelectionPreference(written);
  if (!outputs::selectionPreferenceCodec().equal(again, p)) __builtin_trap();
}

void result(std::string_view text) {
  outputs::PlanResult r;
  try {
    r = outputs::cliJson::read<outputs::PlanResult>(text);
  } catch (const json::ParseError&) {
    return;
  } catch (const codec::DecodeError&) {
    return;
  }
  const std::string written = outputs::cliJson::write(r);
  if (!(outputs::cliJson::read<outputs::PlanResult>(written) == r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  preference(text);
  result(text);
  return 0;
}
