#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "optimizer/BinInfo.h"

namespace vesperline::optimizer {

// The callable through which the lock runner asks, while a lock runs, which target the
// policy wants at a bin: (global bin index, bin) -> target index, or NO_TARGET (-1) for
// none. It refers to the callable it was made from, which must outlive it; copying it is
// free.
class Reconsider {
 public:
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, Reconsider> && std::invocable<F&, std::int32_t, const BinInfo&>)
      Reconsider(F& f)  // NOLINT: implicit by design, like a function reference
      : object_(static_cast<void*>(const_cast<std::remove_const_t<F>*>(&f))),
        call_([](void* o, std::int32_t g, const BinInfo& b) -> std::int32_t { return (*static_cast<F*>(o))(g, b); }) {}

  using Call = std::int32_t (*)(void* object, std::int32_t binIdx, const BinInfo& bin);
  // A callable of an object and a function that calls it.
  Reconsider(void* object, Call call) : object_(object), call_(call) {}

  std::int32_t operator()(std::int32_t binIdx, const BinInfo& bin) const { return call_(object_, binIdx, bin); }

 private:
  void* object_;
  Call call_;
};

}  // namespace vesperline::optimizer
