/*
 * Turns caught exceptions into text for traces, warnings and users. An exception_ptr cannot be
 * inspected directly, so the functions taking one rethrow it and sort it by catch clause and
 * dynamic_cast. The chain walk peels one nested cause at a time, and the trace is built on that
 * walk. The walk accepts a null pointer, but the functions that rethrow at once need a non-null
 * one.
 */
#include "support/failures/Failures.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <ios>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "support/codec/Codec.h"
#include "support/files/Files.h"
#include "support/http/Http.h"
#include "support/json/Json.h"

namespace vesperline::failures {

namespace {

// Null means the chain ends here: the failure carries no nested part, or was wrapped while no
// other exception was being handled.
std::exception_ptr causeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

// The outermost angle brackets are stripped before the namespaces:
// "std::_Nested_exception<a::FileError>" becomes "a::FileError", then "FileError".
std::string demangledName(const std::type_info& type) {
  std::string full = readableTypeName(type);
  // Nested-exception wrappers carry the wrapped type as a template argument.
  if (const auto lt = full.find('<'); lt != std::string::npos) {
    const auto gt = full.rfind('>');
    if (gt != std::string::npos && gt > lt) full = full.substr(lt + 1, gt - lt - 1);
  }
  if (const auto colon = full.rfind("::"); colon != std::string::npos) full = full.substr(colon + 2);
  return full;
}

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing. Derived types
// match too, so callers must test the narrower type first.
template <class... Types>
bool isAny(const std::exception& e) {
  return ((dynamic_cast<const Types*>(&e) != nullptr) || ...);
}

}  // namespace

std::string readableTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

bool anyInChain(const std::exception_ptr& failure, const std::function<bool(const std::exception_ptr&)>& visit) {
  std::exception_ptr current = failure;
  // The bound of 64 also ends a cycle of several failures, which the comparison with the current
  // one below would not notice.
  for (int depth = 0; current && depth < 64; ++depth) {
    if (visit(current)) return true;
    std::exception_ptr next = causeOf(current);
    if (next == current) break;
    current = next;
  }
  return false;
}

std::string failureKind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // Through the reference, typeid gives the thrown object's dynamic type, not std::exception.
    return demangledName(typeid(e));
  } catch (...) {
    return "unknown failure";
  }
}

std::string failureText(const std::exception_ptr& failure) {
  std::string kind = failureKind(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (!message.empty()) return kind + ": " + message;
  } catch (...) {
  }
  return kind;
}

std::string userKind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // In this order: an invalid argument is a logic error, a file system error a system error.
    if (isAny<std::invalid_argument>(e)) return "an invalid value";
    if (isAny<std::logic_error>(e)) return "an internal error";
    // Stream failures are system errors as well, so this test must stay ahead of the next one.
    if (isAny<files::FileError, files::FileTooLargeError, std::filesystem::filesystem_error,
              std::ios_base::failure>(e)) {
      return "an input/output failure";
    }
    if (isAny<std::system_error>(e)) return "a system failure";
    if (isAny<json::ParseError, codec::DecodeError>(e)) return "a malformed input";
    if (isAny<http::HttpError>(e)) return "a network failure";
    if (isAny<std::bad_alloc>(e)) return "an out-of-memory failure";
    // std::system_error derives from std::runtime_error, so testing this earlier would hide the
    // more specific answers above.
    if (isAny<std::runtime_error>(e)) return "a failure";
    return "an internal error";  // the library's bad casts and accesses
  } catch (...) {
    return "an internal error";  // a thrown value that is no failure at all
  }
}

std::string userMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (isAny<std::logic_error, std::runtime_error>(e)) return e.what();
    if (isAny<std::bad_alloc>(e)) return "the run was stopped";
    // The library's bad casts and accesses: their texts are only the library's names.
    return "the program used a value it does not hold";
  } catch (...) {
    return "";
  }
}

std::string messageOrTypeName(const std::exception& e) {
  const std::string message = e.what();
  return message.empty() ? readableTypeName(typeid(e)) : message;
}

std::string messageOrNull(const std::exception& e) {
  const std::string message = e.what();
  return message.empty() ? std::string("null") : message;
}

std::string messageOrNull(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return messageOrNull(e);
  } catch (...) {
    return "null";
  }
}

std::string failureTrace(const std::exception_ptr& failure) {
  std::string trace;
  bool first = true;
  // The visitor answers false each time so that the walk goes on to the last cause; a null failure
  // leaves the trace empty.
  anyInChain(failure, [&](const std::exception_ptr& e) {
    if (!first) trace += "\nCaused by: ";
    trace += failureText(e);
    first = false;
    return false;
  });
  return trace;
}

// Nothing here checks the file: call it only when the write left the old content in place. A
// message "disk full" for /a/b reads "disk full; /a/b is as it was".
std::string notWrittenReason(const std::filesystem::path& path, const std::exception& e) {
  return messageOrNull(e) + "; " + path.string() + " is as it was";
}

}  // namespace vesperline::failures
