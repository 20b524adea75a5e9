#include "transit/ErrorText.h"

#include <typeinfo>

#include "support/failures/Failures.h"

namespace vesperline::transit {

std::string messageOrTypeName(const std::exception& e) {
  const std::string message = e.what();
  if (!message.empty()) return message;
  return failures::readableTypeName(typeid(e));
}

std::string messageOrNull(const std::exception& e) {
  const std::string message = e.what();
  return message.empty() ? std::string("null") : message;
}

}  // namespace vesperline::transit
