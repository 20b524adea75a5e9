#pragma once

#include <exception>
#include <functional>
#include <string>

// How the program looks at a failure: its chain of causes (std::nested_exception) and its
// one-line text for warnings and reports.
namespace vesperline::failures {

// Calls `visit` with the failure and then each of its causes in turn, innermost last;
// stops early when `visit` answers true, and answers whether it did.
bool anyInChain(const std::exception_ptr& failure, const std::function<bool(const std::exception_ptr&)>& visit);

// The failure's kind: its type's name without namespaces ("SqliteError", "FileError",
// "invalid_argument"); "unknown failure" for a thrown value that is no std::exception.
std::string failureKind(const std::exception_ptr& failure);

// The kind, followed by ": " and the message when it has one.
std::string failureText(const std::exception_ptr& failure);

// The text of the failure, then one "Caused by: " line per cause.
std::string failureTrace(const std::exception_ptr& failure);

}  // namespace vesperline::failures
