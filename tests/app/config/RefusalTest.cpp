#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/config/Refusal.h"
#include "support/codec/Codec.h"
#include "support/files/Files.h"

namespace vesperline {
namespace {

static_assert(!std::is_default_constructible_v<Result<int>>, "a result is a value or a refusal, never neither");

// A write refuses for the failures a write means; a broken check passes on to the last
// resort instead of reading as a file that could not be written.
TEST(RefusedWrite, OnlyTheFailuresOfAWriteAreRefusals) {
  struct Case {
    const char* what;
    std::function<void()> write;
    bool refused;  // else it throws on
  };
  const std::vector<Case> cases{
      {"a write that succeeds", [] {}, false},
      {"a file system failure", [] { throw files::FileError("Permission denied"); }, true},
      {"a missing folder", [] { throw files::NoSuchFileError("/nowhere"); }, true},
      {"a value the format cannot hold", [] { throw codec::EncodeError("not finite"); }, true},
      {"a broken check", [] { throw std::logic_error("a broken check"); }, false},
      {"an invalid argument", [] { throw std::invalid_argument("Failed requirement."); }, false},
      {"a failure of another kind", [] { throw std::runtime_error("elsewhere"); }, false},
  };
  for (const Case& c : cases) {
    bool threw = false;
    std::optional<Refusal> refusal;
    try {
      refusal = refusedWrite(c.write, [](const std::exception& e) { return Refusal{std::string("no: ") + e.what()}; });
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
    EXPECT_EQ(threw, !c.refused && std::string(c.what) != "a write that succeeds") << c.what;
  }
}

}  // namespace
}  // namespace vesperline
