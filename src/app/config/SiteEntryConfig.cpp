/*
 * Ties each field of a `sites` entry to its stored key, in a table built once and shared by
 * reference.
 */
#include "app/config/SiteEntryConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SiteEntryConfig>& SiteEntryConfig::codec() {
  static const RecordCodec<SiteEntryConfig> c = [] {
    using S = SiteEntryConfig;
    RecordCodec<S> r("SiteEntryConfig");
    // Equality of entries runs through this table, so a field missing here would not count when
    // two entries are compared.
    r.optional("id", &S::id, Rule::PRESENT_ONLY)
        .optional("name", &S::name, Rule::PRESENT_ONLY)
        .optional("location", &S::location, Rule::PRESENT_ONLY)
        .optional("horizon", &S::horizon, Rule::PRESENT_ONLY)
        .optional("minAltitudeDeg", &S::minAltitudeDeg, Rule::PRESENT_ONLY)
        .optional("linkedSiteId", &S::linkedSiteId, Rule::PRESENT_ONLY)
        .optional("linkedSiteName", &S::linkedSiteName, Rule::PRESENT_ONLY)
        .optional("forecastProviderId", &S::forecastProviderId, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline
