#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/loader/SiteResolver.h"

namespace vesperline::loader {

// The flag values of a planning command line that reach the loader as they were typed.
// The pipeline's requests (which the planning flags fill) and the loader's own request
// each extend this record, so the values pass down by one assignment rather than a copy
// per field.
struct LoadFlags {
  std::optional<std::int32_t> nights;          // --nights
  std::optional<std::string> exposureVariant;  // --exposure-variant
  bool overfill = false;                       // replan --overfill
  std::optional<SiteNear> siteNear;            // --site-near (SiteNear::parse)

  friend bool operator==(const LoadFlags&, const LoadFlags&) = default;
};

}  // namespace vesperline::loader
