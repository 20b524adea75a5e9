/*
 * Checks how a caught failure is turned into text, given either as a std::exception or as an
 * exception_ptr. An empty message gets a replacement, which is null or the type's name depending
 * on the helper.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "support/failures/Failures.h"

namespace vesperline::failures {
namespace {

struct Silent : std::exception {
  const char* what() const noexcept override { return ""; }
};

TEST(Failures, MessageOrAStandIn) {
  const std::runtime_error said("disk full");
  const Silent silent;
  EXPECT_EQ(messageOrNull(said), "disk full");
  EXPECT_EQ(messageOrNull(silent), "null");
  EXPECT_EQ(messageOrTypeName(said), "disk full");
  // The type name comes with its full namespaces, and an unnamed namespace is spelled out in it.
  EXPECT_EQ(messageOrTypeName(silent), "vesperline::failures::(anonymous namespace)::Silent");

  EXPECT_EQ(messageOrNull(std::make_exception_ptr(said)), "disk full");
  EXPECT_EQ(messageOrNull(std::make_exception_ptr(silent)), "null");
  // An int is not a std::exception, so there is no message to read and the pointer form also gives
  // null.
  EXPECT_EQ(messageOrNull(std::make_exception_ptr(42)), "null");
  EXPECT_EQ(failureKind(std::make_exception_ptr(42)) + ": " + messageOrNull(std::make_exception_ptr(42)),
            "unknown failure: null");
}

// Every message a user reads through messageOrNull: only an empty message is replaced, by
// the text "null"; a blank one, or one that says "null" itself, prints as it is.
TEST(Failures, AnEmptyMessagePrintsNull) {
  const struct {
    std::exception_ptr failure;
    const char* printed;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("")), "null"},
      {std::make_exception_ptr(std::invalid_argument("")), "null"},
      {std::make_exception_ptr(std::logic_error("")), "null"},
      {std::make_exception_ptr(Silent()), "null"},
      {std::make_exception_ptr(std::runtime_error(" ")), " "},
      {std::make_exception_ptr(std::runtime_error("null")), "null"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOrNull(c.failure), c.printed);
    try {
      // Rethrowing turns the pointer back into a reference, so both overloads are held to the same
      // expected text.
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(messageOrNull(e), c.printed);
    }
  }
}

}  // namespace
}  // namespace vesperline::failures
