/*
 * One mutex guards the shared map, and set, clear, clearAll and get hold it for a single map
 * operation. The typed readers go through get and convert their own copy after the lock is
 * released. The mutex is not recursive, so code that holds it must not call back into these
 * functions.
 */
#include "support/settings/Settings.h"

#include <charconv>
#include <map>
#include <mutex>

namespace vesperline::settings {

namespace {

// Built on first use, so a static object of another source file can use settings during its own
// start-up.
std::mutex& mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::string>& values() {
  static std::map<std::string, std::string> v;
  return v;
}

// Cuts at the first '=', so "a=b=c" gives name "a" and value "b=c", and "a=" gives an empty value.
// On failure the outputs stay untouched.
bool splitPair(std::string_view pair, std::string& name, std::string& value) {
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = std::string(pair.substr(0, eq));
  value = std::string(pair.substr(eq + 1));
  return true;
}

}  // namespace

void set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex());
  values()[name] = value;
}

void clear(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex());
  values().erase(name);
}

void clearAll() {
  std::lock_guard<std::mutex> lock(mutex());
  values().clear();
}

std::optional<std::string> get(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex());
  auto it = values().find(name);
  if (it == values().end()) return std::nullopt;
  return it->second;
}

std::string asString(const std::string& name, const std::string& fallback) {
  auto v = get(name);
  return v ? *v : fallback;
}

bool asBool(const std::string& name, bool fallback) {
  auto v = get(name);
  if (!v) return fallback;
  std::string lower;
  for (char c : *v) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "true";
}

std::optional<std::int64_t> asInt64(const std::string& name) {
  auto v = get(name);
  if (!v) return std::nullopt;
  std::int64_t out = 0;
  const char* b = v->data();
  const char* e = b + v->size();
  // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
  if (b != e && *b == '+') ++b;
  auto res = std::from_chars(b, e, out);
  // An out-of-range number, trailing characters and empty text all end as none.
  if (res.ec != std::errc() || res.ptr != e || b == e) return std::nullopt;
  return out;
}

std::vector<std::string> takeFromArguments(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    std::string name, value;
    if (a == "-D" && i + 1 < args.size() && splitPair(args[i + 1], name, value)) {
      set(name, value);
      i += 2;
    } else if (a.size() > 2 && a.rfind("-D", 0) == 0 && splitPair(std::string_view(a).substr(2), name, value)) {
      set(name, value);
      i += 1;
    } else {
      // The first other argument ends the scan: "-D a=1 -Db=2 run -D c=3" sets a and b and returns
      // "run -D c=3".
      break;
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

// previous_ reads name_, which works because name_ is declared first and so is initialised first.
ScopedSetting::ScopedSetting(std::string name, const std::string& value) : name_(std::move(name)), previous_(get(name_)) {
  set(name_, value);
}

ScopedSetting::~ScopedSetting() {
  if (previous_) {
    set(name_, *previous_);
  } else {
    clear(name_);
  }
}

}  // namespace vesperline::settings
