/*
 * Binds the three pose keys to their fields in one codec, built at first use, which equality also
 * goes through.
 */
#include "app/config/CountsPose.h"

namespace vesperline {

const codec::RecordCodec<CountsPose>& CountsPose::codec() {
  static const codec::RecordCodec<CountsPose> c = [] {
    codec::RecordCodec<CountsPose> r("CountsPose");
    r.required("raDeg", &CountsPose::raDeg)
        .required("decDeg", &CountsPose::decDeg)
        .required("rotationDeg", &CountsPose::rotationDeg);
    return r;
  }();
  return c;
}

}  // namespace vesperline
