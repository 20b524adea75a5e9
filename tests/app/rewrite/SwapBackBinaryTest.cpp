#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// Another program saves the config just after an editing command checked it, so that the
// command's swap of names displaces that save; then putting it back fails, or yet another
// save lands while it is put back (a preloaded shim, tests/tools/swap_shim.cpp). However
// it goes, no save is lost: the displaced one is kept under a name no sweep takes (or, where
// even that name cannot be given, the message says to move it away), the message says what
// each name holds, and the command fails.
namespace vesperline::rewrite {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::BinaryResult;
using vesperline::testing::runBinary;
using vesperline::testing::TempDir;

class SwapBackBinary : public ::testing::Test {
 protected:
  BinaryResult run(std::vector<std::string> args, const std::optional<std::string>& swap) const {
    std::map<std::string, std::optional<std::string>> environment{{"HOME", home_.path().string()},
                                                                  {"XDG_CONFIG_HOME", std::nullopt}};
    if (swap) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      environment["LD_PRELOAD"] = SWAP_SHIM;
      // The shim comes before the sanitizer's runtime in the list of libraries.
      environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
      environment["VESPERLINE_TEST_SWAP"] = *swap;
      environment["VESPERLINE_TEST_SAVES"] = (cwd_ / "first.save").string() + ":" + (cwd_ / "second.save").string();
    }
    return runBinary({std::move(args), cwd_.path(), environment});
  }

  // The names in the folder beside cfg.json, with their bytes.
  std::map<std::string, std::string> beside() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(cwd_.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("cfg.json.")) out[name] = files::readFile(e.path());
    }
    return out;
  }

  TempDir cwd_;
  TempDir home_;
};

// The config as another program saves it: with a key of its own.
std::string savedBy(const std::string& config, int mark) {
  std::string text = config;
  text.insert(text.rfind('}'), ", \"savedByAnotherProgram\": " + std::to_string(mark));
  return text;
}

bool holdsTheEdit(const std::string& text) {
  const json::Value row = json::parse(text).find("targets")->items()[0].find("filters")->items()[0];
  return row.find("planned")->text() == "36";
}

TEST_F(SwapBackBinary, ASaveTheSwapDisplacedIsKeptAndTheMessageSaysWhatIsOnDisk) {
  struct Case {
    std::string swap;
    std::vector<std::string> said;  // in the command's message, in this order
    bool configHoldsTheEdit;        // else the first save
    int kept;                       // which save is kept beside it
    bool underTempName;             // the kept save could not be given its kept name
  };
  const std::string keep = "Keep in cfg.json what you want of the two; no command removes cfg.json.";
  const std::vector<Case> cases = {
      {"put-back-fails",
       {"Could not leave cfg.json as another program saved it while this command ran: putting that save back failed "
        "(Input/output error). cfg.json holds this command's change, and the file the other program saved is kept "
        "as cfg.json.another-programs-save-",
        keep},
       true, 1, false},
      {"saved-again",
       {"Could not write cfg.json: another program saved it twice while this command ran, so nothing of this "
        "command's change was written. cfg.json holds the first of those saves, and the second is kept as "
        "cfg.json.another-programs-save-",
        keep},
       false, 2, false},
      {"nothing-holds",
       {"putting that save back failed (Input/output error). cfg.json holds this command's change, and the file the "
        "other program saved is kept as cfg.json.",
        ".tmp. Move cfg.json.", " away before the next command that edits cfg.json, which removes files of that name"},
       true, 1, true},
  };
  const std::string config = vesperline::testing::readFixture("app/rewrite/worked-example.json");
  const std::vector<std::string> saves = {"", savedBy(config, 1), savedBy(config, 2)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap);
    for (const auto& [name, bytes] : beside()) files::deleteIfExists(cwd_ / name);
    cwd_.write("cfg.json", config);
    cwd_.write("first.save", saves[1]);
    cwd_.write("second.save", saves[2]);
    const BinaryResult r = run({"set-planned", "--target=M31", "--filter=Ha", "--planned=36", "cfg.json"}, c.swap);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    std::size_t at = 0;
    for (const std::string& part : c.said) {
      at = r.err.find(part, at);
      ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n" << r.err;
    }
    const std::string now = files::readFile(cwd_ / "cfg.json");
    if (c.configHoldsTheEdit) {
      EXPECT_TRUE(holdsTheEdit(now)) << now;
    } else {
      EXPECT_EQ(now, saves[1]);
    }
    // The one name beside the config is the kept save, with that save's bytes, and the
    // message names it.
    const auto left = beside();
    ASSERT_EQ(left.size(), 1U) << ::testing::PrintToString(left);
    const std::string kept = left.begin()->first;
    EXPECT_EQ(left.begin()->second, saves[static_cast<std::size_t>(c.kept)]);
    EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    EXPECT_EQ(kept.ends_with(".tmp"), c.underTempName) << kept;

    // The next edit, with nothing in its way: a kept save is no leftover of its sweep; a
    // save left under a temp's name is, as the message warned.
    const BinaryResult next = run({"set-target-state", "--target-name=M31", "--enabled=false", "cfg.json"}, std::nullopt);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(fs::exists(cwd_ / kept), !c.underTempName);
  }
}

}  // namespace
}  // namespace vesperline::rewrite
