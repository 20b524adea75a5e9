#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Named settings given on the command line as -D name=value (before the command word),
// in one process-wide map.
namespace vesperline::settings {

void set(const std::string& name, const std::string& value);
void clear(const std::string& name);
void clearAll();

std::optional<std::string> get(const std::string& name);
std::string asString(const std::string& name, const std::string& fallback);
// "true" (any letter case) is true; anything else, or unset, is the fallback only when unset.
bool asBool(const std::string& name, bool fallback);
// Unset or not a whole number: none.
std::optional<std::int64_t> asInt64(const std::string& name);

// Takes the leading "-D name=value" / "-Dname=value" arguments off `args` into the
// settings map and returns the rest. An argument "-D" without a well-formed pair is
// returned with the rest.
std::vector<std::string> takeFromArguments(const std::vector<std::string>& args);

// Sets a setting for the lifetime of the object, restoring the earlier value (tests).
class ScopedSetting {
 public:
  ScopedSetting(std::string name, const std::string& value);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vesperline::settings
