#pragma once

#include <exception>
#include <string>

// The text of an error for a user's line: its own message, or a stand-in when it has none.
namespace vesperline::transit {

// The error's message; its type's readable name when the message is empty.
std::string messageOrTypeName(const std::exception& e);
// The error's message; "null" when the message is empty.
std::string messageOrNull(const std::exception& e);

}  // namespace vesperline::transit
