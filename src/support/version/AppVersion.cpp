#include "support/version/AppVersion.h"

namespace vesperline::version {

const std::string& appVersion() {
#ifdef VESPERLINE_VERSION
  static const std::string text = VESPERLINE_VERSION;
#else
  static const std::string text = "dev";
#endif
  return text;
}

}  // namespace vesperline::version
