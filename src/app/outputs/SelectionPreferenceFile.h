#pragma once

#include <string_view>

#include "optimizer/PlanSelection.h"
#include "support/codec/Codec.h"

// The selection-preference file: the optional last file argument of plan and replan,
// naming a preferred point of the utilization-quality plane. The program reads it and
// never writes it; the nearest-point rule itself is `optimizer::selectParetoEntry`.
namespace vesperline::outputs {

// Keys in order: `utilization` and `quality` (required numbers), then `utilizationMin`,
// `utilizationMax`, `qualityMin`, `qualityMax` (numbers or null; absent means none).
// No checks of its own: negative values, values above 1 and a lower end above its upper
// end are taken as they stand.
const codec::RecordCodec<optimizer::SelectionPreference>& selectionPreferenceCodec();

// The preference in a file's text, read with the compact side-file settings (unknown keys
// skipped, lenient syntax). Throws json::ParseError or codec::DecodeError, for `{}` too;
// the pipeline turns either into its one warning and falls back to the balanced knee.
optimizer::SelectionPreference readSelectionPreference(std::string_view text);

}  // namespace vesperline::outputs
