#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/Doubles.h"

// Equality and hash of a record from its one list of fields: a record states
//   auto fields() const { return std::tie(a, b, c); }
// and derives both from it:
//   friend bool operator==(const R& x, const R& y) { return sameFields(x.fields(), y.fields()); }
//   std::size_t hash() const { return hashFields(fields()); }
// Doubles compare by bit pattern with every NaN equal (sameDouble) and hash alike;
// optionals, vectors and pointed-to records compare and hash element by element with
// the same rule. A pointer that means identity takes part through `byIdentity`, a raw
// pointer to a value through `byPointee`.
namespace vesperline {

// A pointer compared by identity and hashed by what it points to: the same pointer
// points to the same value, so the two agree.
template <class P>
struct ByIdentity {
  const P& pointer;
};
template <class P>
ByIdentity<P> byIdentity(const P& pointer) {
  return ByIdentity<P>{pointer};
}

// A pointer compared and hashed by what it points to (as a shared_ptr field is).
template <class P>
struct ByPointee {
  const P& pointer;
};
template <class P>
ByPointee<P> byPointee(const P& pointer) {
  return ByPointee<P>{pointer};
}

template <class T>
bool sameValue(const T& a, const T& b);
inline bool sameValue(double a, double b) { return sameDouble(a, b); }
template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool sameValue(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool sameValue(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b);
template <class P>
bool sameValue(const ByIdentity<P>& a, const ByIdentity<P>& b);
template <class P>
bool sameValue(const ByPointee<P>& a, const ByPointee<P>& b);

template <class T>
std::size_t hashValue(const T& v);
inline std::size_t hashValue(double v) { return hashDouble(v); }
template <class T>
std::size_t hashValue(const std::optional<T>& v);
template <class T>
std::size_t hashValue(const std::vector<T>& v);
template <class T>
std::size_t hashValue(const std::shared_ptr<T>& v);
template <class P>
std::size_t hashValue(const ByIdentity<P>& v);
template <class P>
std::size_t hashValue(const ByPointee<P>& v);

template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}
template <class T>
bool sameValue(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameValue(a[i], b[i])) return false;
  }
  return true;
}
// By the record pointed to: the same object, or both present and the same.
template <class T>
bool sameValue(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  return a == b || (a && b && sameValue(*a, *b));
}
template <class P>
bool sameValue(const ByIdentity<P>& a, const ByIdentity<P>& b) {
  return a.pointer == b.pointer;
}
template <class P>
bool sameValue(const ByPointee<P>& a, const ByPointee<P>& b) {
  return a.pointer == b.pointer || (a.pointer && b.pointer && sameValue(*a.pointer, *b.pointer));
}

template <class T>
std::size_t hashValue(const T& v) {
  return std::hash<T>{}(v);
}
// An absent value hashes apart from every present one (as hashOptional).
template <class T>
std::size_t hashValue(const std::optional<T>& v) {
  return v ? hashValue(*v) + 1 : 0;
}
template <class T>
std::size_t hashValue(const std::vector<T>& v) {
  std::size_t h = v.size();
  for (const T& x : v) h = hashCombine(h, hashValue(x));
  return h;
}
template <class T>
std::size_t hashValue(const std::shared_ptr<T>& v) {
  return v ? hashValue(*v) + 1 : 0;
}
template <class P>
std::size_t hashValue(const ByIdentity<P>& v) {
  return v.pointer ? hashValue(*v.pointer) + 1 : 0;
}
template <class P>
std::size_t hashValue(const ByPointee<P>& v) {
  return v.pointer ? hashValue(*v.pointer) + 1 : 0;
}

// Field by field with sameValue; both tuples list the same fields in the same order.
template <class... A>
bool sameFields(const std::tuple<A...>& a, const std::tuple<A...>& b) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (sameValue(std::get<I>(a), std::get<I>(b)) && ...);
  }(std::index_sequence_for<A...>{});
}

// The fields' hashValues combined in field order.
template <class... A>
std::size_t hashFields(const std::tuple<A...>& t) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t h = 0;
    ((h = hashCombine(h, hashValue(std::get<I>(t)))), ...);
    return h;
  }(std::index_sequence_for<A...>{});
}

}  // namespace vesperline
