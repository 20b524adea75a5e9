/*
 * Decodes a selection preference from JSON text in two steps, a lenient parse and then a codec
 * that names the keys and says which of them may be missing.
 */
#include "app/outputs/SelectionPreferenceFile.h"

#include "app/outputs/OutputFiles.h"

namespace vesperline::outputs {

const codec::RecordCodec<optimizer::SelectionPreference>& selectionPreferenceCodec() {
  static const codec::RecordCodec<optimizer::SelectionPreference> c = [] {
    using P = optimizer::SelectionPreference;
    codec::RecordCodec<P> r("SelectionPreference");
    r.required("utilization", &P::utilization)
        .required("quality", &P::quality)
        .optional("utilizationMin", &P::utilizationMin)
        .optional("utilizationMax", &P::utilizationMax)
        .optional("qualityMin", &P::qualityMin)
        .optional("qualityMax", &P::qualityMax);
    return r;
  }();
  return c;
}

optimizer::SelectionPreference readSelectionPreference(std::string_view text) {
  // Both steps can throw and neither is caught here, so the caller must handle both.
  return selectionPreferenceCodec().decode(json::parse(text, {.lenient = true}), cliJson::DECODE);
}

}  // namespace vesperline::outputs
