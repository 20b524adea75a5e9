#pragma once

#include <string>
#include <vector>

// The loader's logger, named "Vesperline". While a load runs on a thread, the warnings
// it logs are also kept in order for the loaded session.
namespace vesperline::loader {

inline constexpr const char* LOADER_LOG = "Vesperline";

void loaderWarn(const std::string& message);
void loaderInfo(const std::string& message);

// Keeps every loaderWarn of this thread in `into` while it lives (nested scopes: the
// innermost keeps them).
class WarningScope {
 public:
  explicit WarningScope(std::vector<std::string>& into);
  ~WarningScope();
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;

 private:
  std::vector<std::string>* previous_;
};

}  // namespace vesperline::loader
