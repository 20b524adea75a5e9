#pragma once

#include "support/codec/Codec.h"

namespace vesperline {

// The framing (field centre and rotation, degrees) that a target's accepted frame counts
// belong to. All three keys are required; nothing is range-checked.
struct CountsPose {
  double raDeg = 0.0;
  double decDeg = 0.0;
  double rotationDeg = 0.0;

  static const codec::RecordCodec<CountsPose>& codec();
  friend bool operator==(const CountsPose& a, const CountsPose& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
