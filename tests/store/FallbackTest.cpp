/*
 * Pins down which failures the fall-back helpers swallow and which they let through. A table of
 * throwing functions is run through orFallBack twice, once plain and once with broken checks
 * absorbed too, and outcomeOf turns what happened into words to compare. The remaining tests cover
 * answers and exceptions that pass through unchanged, the bestEffort and orNone variants, and
 * failureIs, which tests the type held in an exception_ptr.
 */
#include "store/Fallback.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "store/LocalStore.h"
#include "store/Sqlite.h"
#include "store/shared/SharedErrors.h"
#include "support/files/Files.h"
#include "support/json/Json.h"

namespace vesperline::store {
namespace {

struct Case {
  const char* name;
  // Must throw; a case that returns normally yields the body's answer in outcomeOf, which matches
  // neither expected outcome.
  std::function<void()> fail;
  bool absorbed;                  // by a plain fall-back
  // The two flags differ only for std::logic_error and its subclass std::invalid_argument; for
  // std::bad_alloc both are false.
  bool absorbedWithBrokenChecks;  // by one that also answers broken checks
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a SQLite failure", [] { throw SqliteError(5, "database is locked"); }, true, true},
      {"a file failure", [] { throw files::FileError("cannot read x"); }, true, true},
      {"a file-system failure",
       [] {
         throw std::filesystem::filesystem_error("gone", std::make_error_code(std::errc::no_such_file_or_directory));
       },
       true, true},
      {"a parse failure", [] { throw json::ParseError(1, 2, "unexpected end"); }, true, true},
      {"a store given up", [] { throw GivenUp("failed earlier"); }, true, true},
      {"a read-only store", [] { throw ReadOnlyStore("names an unknown feature"); }, true, true},
      {"a data folder gone", [] { throw shared::FolderGone("not this store's"); }, true, true},
      {"a thrown value that is no exception", [] { throw 7; }, true, true},
      {"running out of memory", [] { throw std::bad_alloc(); }, false, false},
      {"a construction check", [] { throw std::invalid_argument("two rows share the key a"); }, false, true},
      {"an internal invariant", [] { throw std::logic_error("a row with no id"); }, false, true},
  };
  return all;
}

// What the fall-back made of the failure: its answer, or the failure itself passed on.
std::string outcomeOf(const Case& c, AlsoAbsorb also) {
  try {
    // The fall-back answers differently for an empty exception_ptr, so a handler called without
    // the failure cannot pass for a proper fall-back.
    return orFallBack(
        [&]() -> std::string {
          c.fail();
          return "the body's answer";
        },
        [](const std::exception_ptr& failure) { return failure ? "fell back" : "fell back without the failure"; },
        also);
  } catch (...) {
    return "passed on";
  }
}

TEST(Fallback, AbsorbsStoreFailuresAndLetsMemoryAndBrokenChecksThrough) {
  for (const Case& c : cases()) {
    EXPECT_EQ(outcomeOf(c, AlsoAbsorb::NOTHING), c.absorbed ? "fell back" : "passed on") << c.name;
    EXPECT_EQ(outcomeOf(c, AlsoAbsorb::BROKEN_CHECKS), c.absorbedWithBrokenChecks ? "fell back" : "passed on")
        << c.name;
  }
}

TEST(Fallback, TheBodysAnswerAndTheFailurePassedOnAreUnchanged) {
  // This fall-back takes no argument, while the one in outcomeOf takes the failure; orFallBack
  // accepts both forms.
  EXPECT_EQ(orFallBack([] { return 3; }, [] { return 0; }), 3);
  try {
    orFallBack([]() -> int { throw std::logic_error("a row with no id"); }, [] { return 0; });
    // Reached only if the logic_error was swallowed, since by default orFallBack does not absorb
    // broken checks.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a row with no id");
  }
  // A fall-back that fails itself passes its own failure on.
  EXPECT_THROW(orFallBack([]() -> int { throw files::FileError("x"); },
                          []() -> int { throw files::FileError("the fall-back failed too"); }),
               files::FileError);
  // The count shows that the body runs once and is not retried after its failure.
  int ran = 0;
  bestEffort([&] {
    ++ran;
    throw SqliteError(10, "disk I/O error");
  });
  EXPECT_EQ(ran, 1);
  EXPECT_THROW(bestEffort([] { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(Fallback, OrNoneAnswersNoneInsteadOfAnAbsorbableFailureOnly) {
  EXPECT_EQ(orNone([] { return std::optional<int>(3); }), 3);
  EXPECT_EQ(orNone([]() -> std::optional<int> { throw SqliteError(10, "disk I/O error"); }), std::nullopt);
  // Absorbed only when BROKEN_CHECKS is passed, as in the next call.
  EXPECT_THROW(orNone([]() -> std::optional<int> { throw std::logic_error("a row with no id"); }), std::logic_error);
  EXPECT_EQ(orNone([]() -> std::optional<int> { throw std::logic_error("a row with no id"); },
                   AlsoAbsorb::BROKEN_CHECKS),
            std::nullopt);
}

TEST(Fallback, FailureIsTellsTypesAndTheirBases) {
  const std::exception_ptr givenUp = std::make_exception_ptr(GivenUp("failed earlier"));
  EXPECT_TRUE(failureIs<GivenUp>(givenUp));
  EXPECT_TRUE(failureIs<std::runtime_error>(givenUp));
  EXPECT_FALSE(failureIs<ReadOnlyStore>(givenUp));
  EXPECT_FALSE(failureIs<std::logic_error>(givenUp));
  // The failure holds an int, so not even std::exception matches, though orFallBack absorbs such a
  // value.
  EXPECT_FALSE(failureIs<std::exception>(std::make_exception_ptr(7)));
}

}  // namespace
}  // namespace vesperline::store
