/*
 * Checks that reading a config file gives either a decoded config or a refusal worded by the
 * caller. The caller passes three functions, one each for a file that cannot be read, text that is
 * not JSON and JSON that is not a config. The test gives each a different tag, so the start of the
 * message shows which one was used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfigReader.h"
#include "testing/TempDir.h"

namespace vesperline {
namespace {

config::ConfigReadTexts tagged() {
  // The inner function keeps just the tag pointer, which is fine for string literals because they
  // live as long as the program.
  const auto saying = [](const char* tag) {
    return [tag](const std::string& path, const std::exception& failure) {
      return std::string(tag) + " " + path + " (" + failure.what() + ")";
    };
  };
  return config::ConfigReadTexts{saying("unreadable"), saying("not JSON"), saying("not a config")};
}

// Each failure a config the user gave can cause is the command's own refusal, in its words.
TEST(SessionConfigReader, EachFailureOfTheFileIsTheCommandsOwnRefusal) {
  const testing::TempDir dir;
  struct Case {
    const char* what;
    std::string file;                  // written unless empty
    std::optional<std::string> text;   // none: nothing at the path
    std::string refusalStart;          // empty: the config decodes
  };
  const std::vector<Case> cases{
      {"a missing file", "missing.json", std::nullopt, "unreadable "},
      {"text that is not JSON", "broken.json", "{ not json", "not JSON "},
      {"JSON that is not a session config", "array.json", "[1, 2]", "not a config "},
      {"a session config", "good.json",
       R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2026-01-01", "targets": []})", ""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.file).string();
    // With no text nothing is written, so the path points at a file that does not exist.
    if (c.text) dir.write(c.file, *c.text);
    const Result<SessionConfig> read = config::readSessionConfig(path, tagged());
    if (c.refusalStart.empty()) {
      // The streamed part is evaluated only when the check fails, and then there is a refusal to
      // read from.
      EXPECT_TRUE(read.ok()) << c.what << ": " << read.refusalIf()->message;
      continue;
    }
    // Has to stop the test on failure, because the next check dereferences the refusal.
    ASSERT_FALSE(read.ok()) << c.what;
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with tag and path. For the first case that is "unreadable ", the path and " (".
    EXPECT_EQ(read.refusalIf()->message.rfind(c.refusalStart + path + " (", 0), 0u) << c.what << ": "
                                                                                     << read.refusalIf()->message;
  }
}

}  // namespace
}  // namespace vesperline
