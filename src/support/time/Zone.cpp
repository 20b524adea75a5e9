#include "support/time/Zone.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vesperline {

namespace {

bool twoDigits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// "+h", "+hh", "+hh:mm", "+hhmm", "+hh:mm:ss", "+hhmmss" (and '-'); java.time's forms.
std::optional<int> parseOffset(std::string_view s) {
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  const int sign = s[0] == '-' ? -1 : 1;
  std::string_view r = s.substr(1);
  int h = 0, m = 0, sec = 0;
  if (r.size() == 1 && r[0] >= '0' && r[0] <= '9') {
    h = r[0] - '0';
  } else if (r.size() == 2 && twoDigits(r, 0, h)) {
  } else if (r.size() == 5 && r[2] == ':' && twoDigits(r, 0, h) && twoDigits(r, 3, m)) {
  } else if (r.size() == 4 && twoDigits(r, 0, h) && twoDigits(r, 2, m)) {
  } else if (r.size() == 8 && r[2] == ':' && r[5] == ':' && twoDigits(r, 0, h) && twoDigits(r, 3, m) &&
             twoDigits(r, 6, sec)) {
  } else if (r.size() == 6 && twoDigits(r, 0, h) && twoDigits(r, 2, m) && twoDigits(r, 4, sec)) {
  } else {
    return std::nullopt;
  }
  if (h > 18 || m > 59 || sec > 59) return std::nullopt;
  const int total = h * text::SECONDS_PER_HOUR + m * 60 + sec;
  if (total > 18 * text::SECONDS_PER_HOUR) return std::nullopt;
  return sign * total;
}

// The tz database answers for instants within its calendar's years (about ±32,000):
// an instant past them takes the offset at the nearest end, which no rule changes
// any more.
constexpr std::int64_t RULE_LIMIT_SEC = 900'000'000'000;

std::int64_t withinRules(std::int64_t sec) { return std::clamp(sec, -RULE_LIMIT_SEC, RULE_LIMIT_SEC); }

// a + b for an offset b of at most a day, held at the ends of the 64-bit range.
std::int64_t plusOffset(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::optional<Zone> Zone::of(std::string_view id) {
  if (id.empty()) return std::nullopt;
  if (id == "Z") return fixedOffset(0);
  if (id[0] == '+' || id[0] == '-') {
    if (auto off = parseOffset(id)) return fixedOffset(*off);
    return std::nullopt;
  }
  for (std::string_view prefix : {"UTC", "GMT", "UT"}) {
    if (id.size() > prefix.size() && id.substr(0, prefix.size()) == prefix &&
        (id[prefix.size()] == '+' || id[prefix.size()] == '-')) {
      if (auto off = parseOffset(id.substr(prefix.size()))) return fixedOffset(*off);
      return std::nullopt;
    }
  }
  if (!isRegionName(id)) return std::nullopt;
  try {
    return Zone(date::locate_zone(std::string(id)), 0);
  } catch (const std::runtime_error&) {  // the tz library's answer for a name it does not know
    return std::nullopt;
  }
}

bool Zone::isRegionName(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  bool segmentStart = true;
  for (const char c : id) {
    if (c == '/') {
      if (segmentStart) return false;  // a leading "/" or an empty segment
      segmentStart = true;
      continue;
    }
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-' || c == '+';
    if (!allowed) return false;
    segmentStart = false;
  }
  return !segmentStart;
}

bool Zone::isPathShaped(std::string_view id) {
  if (!id.empty() && id.front() == '/') return true;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7f) return true;
  }
  for (std::size_t start = 0; start <= id.size();) {
    const std::size_t slash = std::min(id.find('/', start), id.size());
    if (id.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

Zone Zone::fixedOffset(int offsetSeconds) { return Zone(nullptr, offsetSeconds); }

std::string Zone::id() const {
  if (region_ != nullptr) return std::string(region_->name());
  if (offsetSeconds_ == 0) return "Z";
  const int a = offsetSeconds_ < 0 ? -offsetSeconds_ : offsetSeconds_;
  char buf[32];
  if (a % 60 != 0) {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d:%02d", offsetSeconds_ < 0 ? '-' : '+', a / text::SECONDS_PER_HOUR, a / 60 % 60, a % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds_ < 0 ? '-' : '+', a / text::SECONDS_PER_HOUR, a / 60 % 60);
  }
  return buf;
}

int Zone::offsetSecondsAt(std::int64_t epochSec) const {
  if (region_ == nullptr) return offsetSeconds_;
  const date::sys_seconds t{std::chrono::seconds{withinRules(epochSec)}};
  return static_cast<int>(region_->get_info(t).offset.count());
}

std::optional<std::int64_t> Zone::lastOffsetChangeIn(std::int64_t after, std::int64_t upTo) const {
  if (region_ == nullptr || upTo <= after) return std::nullopt;
  date::sys_info info = region_->get_info(date::sys_seconds{std::chrono::seconds{withinRules(upTo)}});
  // Back through the periods that begin inside the span until one begins with another
  // offset than the period before it; a few steps at most for any span of days.
  for (std::int64_t begin = info.begin.time_since_epoch().count(); begin > after && begin <= upTo;
       begin = info.begin.time_since_epoch().count()) {
    const date::sys_info before = region_->get_info(info.begin - std::chrono::seconds{1});
    if (before.offset != info.offset) return begin;
    info = before;
  }
  return std::nullopt;
}

LocalDateTime Zone::localAt(std::int64_t epochSec) const {
  const std::int64_t local = plusOffset(epochSec, offsetSecondsAt(epochSec));
  const std::int64_t sec = text::secondOfDay(local);
  return LocalDateTime{text::LocalDate::ofEpochDay(text::epochDayOf(local)), static_cast<int>(sec / text::SECONDS_PER_HOUR),
                       static_cast<int>(sec / 60 % 60),
                       static_cast<int>(sec % 60)};
}

std::int64_t Zone::epochOf(const text::LocalDate& d, int hour, int minute, int second) const {
  const std::int64_t local = d.epochDay() * text::SECONDS_PER_DAY + hour * text::SECONDS_PER_HOUR + minute * 60 + second;
  if (region_ == nullptr) return plusOffset(local, -offsetSeconds_);
  const date::local_seconds lt{std::chrono::seconds{withinRules(local)}};
  const date::local_info info = region_->get_info(lt);
  // unique and ambiguous: the first (earlier) offset; nonexistent: the offset before the
  // gap, which lands the same wall time after the gap.
  return plusOffset(local, -info.first.offset.count());
}

std::string systemZoneId() {
  try {
    return date::current_zone()->name();
  } catch (const std::runtime_error&) {
    return "UTC";
  }
}

}  // namespace vesperline
