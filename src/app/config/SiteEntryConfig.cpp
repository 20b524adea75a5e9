#include "app/config/SiteEntryConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SiteEntryConfig>& SiteEntryConfig::codec() {
  static const RecordCodec<SiteEntryConfig> c = [] {
    using S = SiteEntryConfig;
    RecordCodec<S> r("SiteEntryConfig");
    r.optional("id", &S::id, Rule::PresentOnly)
        .optional("name", &S::name, Rule::PresentOnly)
        .optional("location", &S::location, Rule::PresentOnly)
        .optional("horizon", &S::horizon, Rule::PresentOnly)
        .optional("minAltitudeDeg", &S::minAltitudeDeg, Rule::PresentOnly)
        .optional("linkedSiteId", &S::linkedSiteId, Rule::PresentOnly)
        .optional("linkedSiteName", &S::linkedSiteName, Rule::PresentOnly)
        .optional("forecastProviderId", &S::forecastProviderId, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline
