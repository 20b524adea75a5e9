/*
 * Maps a record to and from JSON through one shared codec, and checks its coordinates. Reading
 * adds a test for unknown keys in front of the codec, while writing uses the codec alone.
 */
#include "catalog/SimbadRecord.h"

#include <algorithm>

namespace vesperline::catalog {

const codec::RecordCodec<SimbadRecord>& SimbadRecord::codec() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe.
  static const codec::RecordCodec<SimbadRecord> c = [] {
    using R = SimbadRecord;
    codec::RecordCodec<R> r("SimbadRecord");
    r.required("mainId", &R::mainId)
        .required("raDeg", &R::raDeg)
        .required("decDeg", &R::decDeg)
        .required("otype", &R::otype)
        .required("vMag", &R::vMag)
        .nullAllowed()
        .required("bMag", &R::bMag)
        .nullAllowed()
        .required("sizeArcmin", &R::sizeArcmin)
        .nullAllowed();
    return r;
  }();
  return c;
}

SimbadRecord SimbadRecord::fromJson(const json::Value& v) {
  // A value that is not an object skips the key test and is left for decode to refuse.
  if (v.isObject()) {
    const auto keys = codec().keys();
    for (const auto& [key, value] : v.members()) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        throw codec::DecodeError(key, "SimbadRecord has no such key");
      }
    }
  }
  return codec().decode(v, {});
}

json::Value SimbadRecord::toJson() const { return codec().encode(*this, {}); }

bool SimbadRecord::hasUsablePosition() const {
  // Written so that NaN fails too.
  return raDeg >= 0.0 && raDeg <= 360.0 && decDeg >= -90.0 && decDeg <= 90.0;
}

}  // namespace vesperline::catalog
