/*
 * Writes an angular separation as short text; the unit is chosen before rounding, so 0.01666
 * degrees prints as 60″, not 1.0′.
 */
#include "astronomy/Angles.h"

#include "astronomy/Constants.h"
#include "support/text/NumberText.h"

namespace vesperline {

std::string formatSeparation(double angleDeg) {
  if (angleDeg < 0.016666666666666666) return text::formatFixed(angleDeg * ARCSEC_PER_DEG, 0) + "\u2033";
  if (angleDeg < 1.0) return text::formatFixed(angleDeg * 60.0, 1) + "\u2032";
  return text::formatFixed(angleDeg, 2) + "\u00b0";
}

}  // namespace vesperline
