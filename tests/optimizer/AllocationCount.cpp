/*
 * Replaces the global operator new and delete with versions built on malloc and free, so that a
 * test can count the allocations of its own thread. An AllocationCount sets the thread's count to
 * zero and turns counting on, and its destructor turns it off. In between, every form of operator
 * new below goes through allocate(), which adds one.
 */
#include "optimizer/AllocationCount.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Both are thread-local, so other threads do not disturb the count and no lock is needed.
thread_local bool counting = false;
thread_local long count = 0;
}  // namespace

namespace vesperline::testing {

AllocationCount::AllocationCount() {
  // The count belongs to the thread and not to the object, so keep one object alive at a time: a
  // nested one would restart the count and end the counting when it goes.
  count = 0;
  counting = true;
}
AllocationCount::~AllocationCount() { counting = false; }
long AllocationCount::allocations() const { return count; }

}  // namespace vesperline::testing

// The replacement allocation functions: malloc and free underneath, counting when asked.
namespace {

void* allocate(std::size_t size, std::size_t alignment) {
  if (counting) ++count;
  // malloc(0) may return null, which allocateOrThrow() would take for a lack of memory.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at 64 become 163
  // / 64 * 64 = 128.
  size = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, size);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every replaceable form, so that each allocation and release pairs malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
// The nothrow forms pass a null on to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
// free() releases memory from both malloc and aligned_alloc, so the delete forms can ignore size
// and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
