#pragma once

namespace vesperline::testing {

// Counts the heap allocations (operator new) made by the current thread while it lives.
// The test executable replaces the global operator new to keep the count.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long allocations() const;
};

}  // namespace vesperline::testing
