#pragma once

#include <exception>
#include <type_traits>
#include <utility>

// The one place the stores absorb a failure. A store step that fails falls back (the JSON
// file instead of the store, a warning, an empty answer, "try again next run"), but
// running out of memory and a broken check are never such an outcome: they pass on.
namespace vesperline::store {

// What a fall-back absorbs besides the failures of files, SQLite and the system. A broken
// check (a std::logic_error, std::invalid_argument among them) passes on, unless the
// fall-back is the very answer to it: a JSON file's document that will not parse or
// cannot be put as rows (a repeated key, a split that does not read back) leaves the
// file's own copy in charge.
enum class AlsoAbsorb { NOTHING, BROKEN_CHECKS };

// Whether a fall-back may absorb the failure: never std::bad_alloc; a std::logic_error
// only with AlsoAbsorb::BROKEN_CHECKS; anything else.
bool absorbable(const std::exception_ptr& failure, AlsoAbsorb also = AlsoAbsorb::NOTHING);

// Answers `body()`; when it fails with an absorbable failure, answers `fallBack(failure)`
// (or `fallBack()`) instead, called while the failure is being handled. Any other
// failure passes on unchanged, as does one thrown by `fallBack`.
template <class Body, class FallBack>
auto orFallBack(Body&& body, FallBack&& fallBack, AlsoAbsorb also = AlsoAbsorb::NOTHING)
    -> std::invoke_result_t<Body> {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!absorbable(failure, also)) throw;
    if constexpr (std::is_invocable_v<FallBack, const std::exception_ptr&>) {
      return std::forward<FallBack>(fallBack)(failure);
    } else {
      return std::forward<FallBack>(fallBack)();
    }
  }
}

// Answers `body()`, an optional; none when it fails with an absorbable failure.
template <class Body>
auto orNone(Body&& body, AlsoAbsorb also = AlsoAbsorb::NOTHING) -> std::invoke_result_t<Body> {
  return orFallBack(std::forward<Body>(body), [] { return std::invoke_result_t<Body>(); }, also);
}

// Whether the failure is a T (or of a type derived from it).
template <class T>
bool failureIs(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs `body` for what it does alone; an absorbable failure is dropped (a clean-up on a
// path that already failed, a best-effort step the next run repeats).
template <class Body>
void bestEffort(Body&& body) {
  orFallBack(std::forward<Body>(body), [] {});
}

}  // namespace vesperline::store
