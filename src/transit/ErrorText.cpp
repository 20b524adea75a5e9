/*
 * Gives an exception's own message, or, when that is empty, its demangled type name or the word
 * "null".
 */
#include "transit/ErrorText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vesperline::transit {

std::string messageOrTypeName(const std::exception& e) {
  const std::string message = e.what();
  if (!message.empty()) return message;
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free. If it fails, the mangled name
  // is returned.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

std::string messageOrNull(const std::exception& e) {
  const std::string message = e.what();
  return message.empty() ? std::string("null") : message;
}

}  // namespace vesperline::transit
