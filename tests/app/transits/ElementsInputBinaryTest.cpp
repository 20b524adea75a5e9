#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReserveTransitFixtures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/FifoWriter.h"
#include "testing/TempDir.h"

// The elements file named with --elements, through the built program, as every input a
// user names is read: a pipe (a FIFO another program writes, as `--elements=<(...)`
// gives) reads as the file it carries, a device without end or a FIFO no one writes to is
// given up within its bounds, and a file that is there but cannot be read is named with
// its reason: transits notes it ("... could not be read (...); run with --refresh to fetch
// them again."), reserve-transit refuses with it. Only an absent file is "not cached".
// Before, neither command read a pipe, /dev/zero or a FIFO, and reserve-transit called
// every one of them, and a folder, "No transit elements are cached".
namespace vesperline::transits {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

class ElementsInputBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_.write("el.json", elementsJson(polarPlanets()));
    cwd_.write("cfg.json", configJson("[]"));
    fs::create_directory(cwd_ / "a-folder");
    for (const char* fifo : {"pipe-t.json", "pipe-r.json"}) ASSERT_EQ(::mkfifo((cwd_ / fifo).c_str(), 0600), 0);
  }
  BinaryResult run(std::vector<std::string> args) const {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOON),
                                 "-Dvesperline.localStore.disabled=true"};
    all.insert(all.end(), args.begin(), args.end());
    return vesperline::testing::runBinary(
        {all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  BinaryResult transits(const std::string& elements, const std::string& out) const {
    return run({"transits", "--night=2025-03-13", "--elements=" + elements, "--out=" + out, "cfg.json"});
  }
  BinaryResult reserve(const std::string& elements, const std::string& start, const std::string& config) const {
    return run({"reserve-transit", "--night=2025-03-13", "--planet=Polar-1 b", "--window-start=" + start,
                "--elements=" + elements, "--out=box.json", config});
  }

  TempDir cwd_;
  TempDir home_;
};

TEST_F(ElementsInputBinary, TheElementsFileIsReadAsEveryInputAUserNamesIs) {
  // The list and the window as the file itself gives them.
  ASSERT_EQ(transits("el.json", "from-file.json").exitCode, 0);
  const std::string listed = files::readFile(cwd_ / "from-file.json");
  std::string start;
  const json::Value fromFile = json::parse(listed);
  for (const json::Value& row : fromFile.find("candidates")->items()) {
    if (row.find("planetName")->text() == "Polar-1 b") start = row.find("windowStartUtc")->text();
  }
  ASSERT_FALSE(start.empty()) << listed;

  const std::string notRead = "larger than 64 MiB, more than any such file holds; it is not read";
  const std::string silent = "a stream that gave nothing for 30 seconds; it is not read";
  struct Case {
    std::string name;
    std::string transitsElements;  // as the commands are given it
    std::string reserveElements;
    bool piped;          // a writer gives the file's bytes through the FIFO
    std::string reason;  // why it cannot be read; empty: it reads as the file does
    bool absent = false;
  };
  const std::vector<Case> cases = {
      {"a pipe carrying the file", "pipe-t.json", "pipe-r.json", true, ""},
      {"/dev/zero", "/dev/zero", "/dev/zero", false, notRead},
      {"a FIFO no one writes to", "pipe-t.json", "pipe-r.json", false, silent},
      {"a folder", "a-folder", "a-folder", false, "Is a directory"},
      {"nothing", "absent.json", "absent.json", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cwd_.write("cfg-r.json", configJson("[]"));
    files::deleteIfExists(cwd_ / "box.json");
    files::deleteIfExists(cwd_ / "list.json");
    // Both commands at once: a FIFO no one writes to holds each for its silence bound.
    std::optional<vesperline::testing::FifoWriter> toTransits;
    std::optional<vesperline::testing::FifoWriter> toReserve;
    if (c.piped) {
      toTransits.emplace(cwd_ / c.transitsElements, files::readFile(cwd_ / "el.json"));
      toReserve.emplace(cwd_ / c.reserveElements, files::readFile(cwd_ / "el.json"));
    }
    BinaryResult listing;
    std::thread listingRun([&] { listing = transits(c.transitsElements, "list.json"); });
    const BinaryResult reserved = reserve(c.reserveElements, start, "cfg-r.json");
    listingRun.join();

    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    const json::Value report = json::parse(files::readFile(cwd_ / "list.json"));
    const std::string notes = json::writeCompact(*report.find("notes"));
    if (c.absent) {
      EXPECT_NE(notes.find("No transit elements are cached (absent.json); run with --refresh to fetch them."),
                std::string::npos)
          << notes;
      EXPECT_EQ(reserved.exitCode, 1);
      EXPECT_NE(reserved.err.find("No transit elements are cached (absent.json); press Refresh with a network "
                                  "first. Nothing was reserved."),
                std::string::npos)
          << reserved.err;
    } else if (c.reason.empty()) {
      EXPECT_EQ(files::readFile(cwd_ / "list.json"), listed);
      EXPECT_EQ(reserved.exitCode, 0) << reserved.err;
      EXPECT_TRUE(fs::is_regular_file(cwd_ / "box.json"));
    } else {
      const std::string unreadable =
          "the transit elements cache " + c.transitsElements + " could not be read (" + c.reason + ")";
      EXPECT_NE(notes.find(unreadable + "; run with --refresh to fetch them again."), std::string::npos) << notes;
      EXPECT_EQ(notes.find("No transit elements are cached"), std::string::npos) << notes;
      EXPECT_EQ(reserved.exitCode, 1);
      EXPECT_NE(reserved.err.find("The transit elements cache " + c.reserveElements + " could not be read (" +
                                  c.reason + "). Nothing was reserved."),
                std::string::npos)
          << reserved.err;
    }
    if (!c.reason.empty() || c.absent) {
      EXPECT_FALSE(fs::exists(cwd_ / "box.json"));
      EXPECT_EQ(files::readFile(cwd_ / "cfg-r.json"), configJson("[]"));
    }
  }
}

}  // namespace
}  // namespace vesperline::transits
