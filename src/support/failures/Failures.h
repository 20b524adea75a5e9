#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>

// How the program looks at a failure: its chain of causes (std::nested_exception) and its
// one-line text for warnings and reports.
namespace vesperline::failures {

// Calls `visit` with the failure and then each of its causes in turn, innermost last;
// stops early when `visit` answers true, and answers whether it did.
bool anyInChain(const std::exception_ptr& failure, const std::function<bool(const std::exception_ptr&)>& visit);

// A type's name as written in the source, namespaces included ("std::runtime_error").
std::string readableTypeName(const std::type_info& type);

// The failure's kind: its type's name without namespaces ("SqliteError", "FileError",
// "invalid_argument"); "unknown failure" for a thrown value that is no std::exception.
std::string failureKind(const std::exception_ptr& failure);

// The kind, followed by ": " and the message when it has one.
std::string failureText(const std::exception_ptr& failure);

// The failure's kind as its user reads it, never a C++ type name, so that a value the
// program refused reads apart from a fault of the program itself:
//   "an invalid value"         std::invalid_argument (a refused setting or check)
//   "an input/output failure"  a file service's failure, the file system's, a stream's
//   "a malformed input"        text that does not parse or decode as its record
//   "a network failure"        an HTTP exchange that failed
//   "an out-of-memory failure" std::bad_alloc
//   "a system failure"         any other std::system_error
//   "an internal error"        std::logic_error and its other kin, the library's
//                              bad-access errors, a thrown value that is no std::exception
//   "a failure"                any other std::runtime_error
std::string userKind(const std::exception_ptr& failure);
// The failure's message for its user: its own message ("" when it has none, and for a
// thrown value that is no std::exception); for a failure whose text is only the C++
// library's name of it (out of memory, a bad access or cast), what it means for the run.
std::string userMessage(const std::exception_ptr& failure);

// The text of the failure, then one "Caused by: " line per cause.
std::string failureTrace(const std::exception_ptr& failure);

// The failure's message; its type's readable name when the message is empty.
std::string messageOrTypeName(const std::exception& e);
// The failure's message; "null" when the message is empty.
std::string messageOrNull(const std::exception& e);
// Why `path` could not be written, as users read it: the failure's message, then that the
// file there is as it was (files are replaced whole, or not at all).
std::string notWrittenReason(const std::filesystem::path& path, const std::exception& e);
// The same for a caught failure; "null" also for a thrown value that is no std::exception.
std::string messageOrNull(const std::exception_ptr& failure);

}  // namespace vesperline::failures
