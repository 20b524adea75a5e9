#pragma once

#include <stdexcept>
#include <string>

// What a call refuses with, for tables of bad arguments.
namespace vesperline::testing {

// The message of the std::invalid_argument `f` throws, or "(no error)" when it throws none
// (any other exception fails the test through GoogleTest's own handler).
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace vesperline::testing
