/*
 * Decides whether a failure may be absorbed by rethrowing it and letting its dynamic type pick the
 * matching catch clause.
 */
#include "store/Fallback.h"

#include <new>
#include <stdexcept>

namespace vesperline::store {

bool absorbable(const std::exception_ptr& failure, AlsoAbsorb also) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::logic_error&) {
    return also == AlsoAbsorb::BROKEN_CHECKS;
  } catch (...) {
    return true;
  }
}

}  // namespace vesperline::store
