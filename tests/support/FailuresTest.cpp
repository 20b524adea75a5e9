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
  EXPECT_EQ(messageOrTypeName(silent), "vesperline::failures::(anonymous namespace)::Silent");

  EXPECT_EQ(messageOrNull(std::make_exception_ptr(said)), "disk full");
  EXPECT_EQ(messageOrNull(std::make_exception_ptr(silent)), "null");
  EXPECT_EQ(messageOrNull(std::make_exception_ptr(42)), "null");
  EXPECT_EQ(failureKind(std::make_exception_ptr(42)) + ": " + messageOrNull(std::make_exception_ptr(42)),
            "unknown failure: null");
}

}  // namespace
}  // namespace vesperline::failures
