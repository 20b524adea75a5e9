#include "app/configedit/ConfigRewrite.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <sstream>

#include "app/config/SchemaFeatures.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/text/Iso8601.h"
#include "testing/FolderClock.h"
#include "testing/TempDir.h"
#include "testing/WriteFailure.h"

namespace vesperline::configedit {
namespace {

using testing::TempDir;

const std::string MINIMAL = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
  "targets": [{"name": "M31", "targetId": "t1"}]})";

class Rewrite : public ::testing::Test {
 protected:
  ConfigRewrite::Result run(const std::string& path, const ConfigRewrite::MutationFunction& mutation) {
    calls_ = 0;
    return ConfigRewrite::rewrite(path, SchemaFeatures::knownSet(),
                                  [&](const SessionConfig& c) {
                                    ++calls_;
                                    return mutation(c);
                                  },
                                  warnings_);
  }
  static ConfigRewrite::Mutation unchanged(const SessionConfig& c) { return ConfigRewrite::Write{c, "same"}; }
  std::string failure(const ConfigRewrite::Result& r) {
    const auto* f = std::get_if<ConfigRewrite::Failed>(&r);
    return f ? f->message : "<written>";
  }
  // Whether anything but the file itself is left in its folder.
  bool tempLeft(const std::filesystem::path& p) const {
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
      if (e.path().filename().string().rfind(p.filename().string() + ".", 0) == 0) return true;
    }
    return false;
  }

  TempDir dir_;
  std::ostringstream warnings_;
  int calls_ = 0;
};

TEST_F(Rewrite, FailuresBeforeTheMutationNameThePathAsTyped) {
  EXPECT_EQ(failure(run("rel/missing.json", unchanged)), "Config file not found: rel/missing.json");
  EXPECT_EQ(failure(run(dir_.path().string(), unchanged)).rfind("Could not read " + dir_.path().string() + ": ", 0), 0u);
  const auto empty = dir_.write("empty.json", "");
  EXPECT_EQ(failure(run(empty.string(), unchanged)).rfind("Could not parse " + empty.string() + ": ", 0), 0u);
  const auto missing = dir_.write("keys.json", R"({"location": {"latitude": 1, "longitude": 2}})");
  const std::string m = failure(run(missing.string(), unchanged));
  EXPECT_NE(m.find("nightDate, targets"), std::string::npos) << m;
  EXPECT_EQ(calls_, 0);
}

TEST_F(Rewrite, ParseFailuresNeverQuoteTheFile) {
  // The config holds an API key: neither a syntax error nor a wrong type may echo it.
  for (const std::string text :
       {R"({"astrosphericApiKey": "SECRET-KEY-1", "targets": [})",
        R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10", "targets": [],
            "astrosphericApiKey": ["SECRET-KEY-1"]})"}) {
    const auto p = dir_.write("secret.json", text);
    const std::string m = failure(run(p.string(), unchanged));
    EXPECT_EQ(m.rfind("Could not parse ", 0), 0u) << m;
    EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
  }
  SessionConfig c;
  c.astrosphericApiKey = "SECRET-KEY-1";
  EXPECT_EQ(ConfigRewrite::textOf(ConfigRewrite::Mutation{ConfigRewrite::Write{c, "s"}}).find("SECRET"),
            std::string::npos);
}

TEST_F(Rewrite, MalformedUtf8IsAParseFailureAndTheFileStaysAsItWas) {
  const std::string bytes = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [], "note": ")" + std::string("caf\xE9") + "\"}";
  const auto p = dir_.write("latin1.json", bytes);
  const std::string m = failure(run(p.string(), unchanged));
  EXPECT_EQ(m.rfind("Could not parse " + p.string() + ": ", 0), 0u) << m;
  EXPECT_EQ(files::readFile(p), bytes);
  EXPECT_FALSE(tempLeft(p));
}

TEST_F(Rewrite, AByteOrderMarkIsReadAndNotWrittenBack) {
  const auto p = dir_.write("bom.json", "\xEF\xBB\xBF" + MINIMAL);
  ASSERT_TRUE(std::holds_alternative<ConfigRewrite::Written>(run(p.string(), unchanged)));
  EXPECT_EQ(files::readFile(p).rfind("{\n", 0), 0u);
}

TEST_F(Rewrite, UnknownFeaturesAreRefusedOnceEachInOrderAndNothingIsWritten) {
  const std::string text = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10",
    "targets": [], "schemaFeatures": ["sites", "warp", "sites", "warp", "fold"]})";
  const auto p = dir_.write("newer.json", text);
  EXPECT_EQ(failure(run(p.string(), unchanged)),
            "This config uses features from a newer Vesperline (warp, fold) — update Vesperline to edit it. Nothing "
            "was written to " +
                p.string() + ".");
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(files::readFile(p), text);
  EXPECT_FALSE(tempLeft(p));
}

TEST_F(Rewrite, ARefusalLeavesTheBytesAndNoTemporaryFile) {
  const auto p = dir_.write("cfg.json", MINIMAL);
  const auto r = run(p.string(), [](const SessionConfig&) { return ConfigRewrite::Refuse{"no, thanks"}; });
  EXPECT_EQ(failure(r), "no, thanks");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(files::readFile(p), MINIMAL);
  EXPECT_FALSE(tempLeft(p));
}

TEST_F(Rewrite, AnUnchangedWriteStillRewritesAndIsIdempotent) {
  const auto p = dir_.write("cfg.json", MINIMAL);
  const auto first = run(p.string(), unchanged);
  ASSERT_TRUE(std::holds_alternative<ConfigRewrite::Written>(first));
  const std::string once = files::readFile(p);
  EXPECT_NE(once, MINIMAL);
  EXPECT_EQ(once.back(), '}');
  ASSERT_TRUE(std::holds_alternative<ConfigRewrite::Written>(run(p.string(), unchanged)));
  EXPECT_EQ(files::readFile(p), once);
  EXPECT_FALSE(tempLeft(p));
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(Rewrite, WrittenCarriesTheMutationsConfigNotTheStampedOne) {
  const auto p = dir_.write("cfg.json", MINIMAL);
  const auto r = run(p.string(), [](const SessionConfig& c) {
    SessionConfig changed = c;
    changed.schemaFeatures = std::vector<std::string>{"sites"};  // unused: stamping removes it in the file
    return ConfigRewrite::Write{changed, "done"};
  });
  const auto& written = std::get<ConfigRewrite::Written>(r);
  EXPECT_EQ(written.summary, "done");
  EXPECT_EQ(written.config.schemaFeatures, std::vector<std::string>{"sites"});
  EXPECT_EQ(files::readFile(p).find("schemaFeatures"), std::string::npos);
  EXPECT_EQ(ConfigRewrite::textOf(ConfigRewrite::Result{ConfigRewrite::Failed{"x"}}), "Failed(message=x)");
}

TEST_F(Rewrite, AFailedWriteLeavesTheOriginalBytesAndNoTemporaryFile) {
  const auto p = dir_.write("cfg.json", MINIMAL);
  const std::string m = [&] {
    const testing::FileSizeLimit noRoom(16);  // the new text cannot be written whoever runs the test
    return failure(run(p.string(), unchanged));
  }();
  EXPECT_EQ(m.rfind("Could not write " + p.string() + ": ", 0), 0u) << m;
  EXPECT_EQ(files::readFile(p), MINIMAL);
  EXPECT_FALSE(tempLeft(p));
}

TEST_F(Rewrite, AReadOnlyFolderRefusesTheWrite) {
  const auto sub = dir_.path() / "ro";
  std::filesystem::create_directory(sub);
  const auto p = sub / "cfg.json";
  files::writeFileDurably(p, MINIMAL);
  std::filesystem::permissions(sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore {
    std::filesystem::path p;
    ~Restore() { std::filesystem::permissions(p, std::filesystem::perms::owner_all); }
  } restore{sub};
  const auto r = run(p.string(), unchanged);
  if (std::holds_alternative<ConfigRewrite::Written>(r)) GTEST_SKIP() << "this user may write a read-only folder";
  EXPECT_EQ(failure(r).rfind("Could not write " + p.string() + ": ", 0), 0u);
  EXPECT_EQ(files::readFile(p), MINIMAL);
  EXPECT_FALSE(tempLeft(p));
}

// A rewrite that finds the config locked by another command waits its bound, then
// refuses without reading on: the mutation never runs and the file stays as it was.
TEST_F(Rewrite, AConfigLockedByAnotherCommandIsRefusedAfterTheWait) {
  const auto cfg = dir_.write("cfg.json", MINIMAL);
  const std::int64_t wait = ConfigRewrite::lockWaitMs.exchange(100);
  {
    auto other = ConfigRewrite::lock(cfg.string());
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(failure(run(cfg.string(), unchanged)), ConfigRewrite::busyMessage(cfg.string()));
    EXPECT_EQ(calls_, 0);
  }
  ConfigRewrite::lockWaitMs = wait;
  EXPECT_EQ(files::readFile(cfg), MINIMAL);
  EXPECT_EQ(failure(run(cfg.string(), unchanged)), "<written>");
  EXPECT_EQ(ConfigRewrite::busyMessage("cfg.json"),
            "Another command kept cfg.json locked while it changed it; nothing was written. Run this command again "
            "when that one has finished.");
}

// Another program saves the config while the command decides (the desktop app renames
// its new file over it, an editor writes it in place): its save stays, and the rewrite
// fails naming the file, with the mutation run once. The lock keeps out only those who
// take it.
TEST_F(Rewrite, ASaveByAnotherProgramDuringTheEditIsKeptAndTheEditFails) {
  const std::string theirs = R"({"location": {"latitude": 41, "longitude": -105}, "nightDate": "2026-03-11",
  "targets": []})";
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> save;
  };
  const std::vector<Case> cases{
      {"renamed over", [&](const std::filesystem::path& p) { files::replaceFile(p, theirs); }},
      {"written in place", [&](const std::filesystem::path& p) { files::writeFileDurably(p, theirs); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir_.write("cfg.json", MINIMAL);
    const std::string m = failure(run(p.string(), [&](const SessionConfig& config) {
      c.save(p);
      return unchanged(config);
    }));
    EXPECT_EQ(m, "Could not write " + p.string() + ": it was changed by another program while this command ran; " +
                     "nothing was written, and the file is left as the other writer saved it. Run this command " +
                     "again to make the change on the config as it now stands.");
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(files::readFile(p), theirs);
    EXPECT_FALSE(tempLeft(p));
  }
}

// A claim of another writer on the version read refuses the rewrite while that writer may
// still be at work, and the refusal says whose it is, how old, and the way out: when it
// counts as left behind, and that it may be removed once that writer is known to be gone.
// Before, every such refusal said only that another command was at work, also for a claim
// that named no one or was stamped a day ahead (which held the config off for that day).
// Its age is the folder's (from its stamp to a file the rewrite has just written there),
// the moment it counts as left behind this computer's.
TEST_F(Rewrite, AClaimOnTheVersionReadIsNamedWithItsWriterAgeAndTheWayOut) {
  const std::string other = files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe";
  const std::string me = std::to_string(::getpid());
  struct Case {
    std::string name;
    std::string content;
    std::int64_t ageSec;  // negative: stamped after the folder's clock
    std::string whose;    // after "The claim, <claim>, "
  };
  const std::vector<Case> cases = {
      {"this computer's, its process running", files::hostTag() + "-" + me + "\n", 0,
       "names process " + me + " on this computer"},
      {"another computer's", other + "-4242-0badcafe\n", 90,
       "names process 4242 on another computer (its tag " + other + ")"},
      {"another computer's, an earlier build's", other + "-4242\n", 90,
       "names process 4242 on another computer (its tag " + other + ")"},
      {"empty", "", 30, "names no writer (it is empty)"},
      {"garbled", "who knows", 0, "names no writer (its content is no writer's name)"},
      {"stamped a day ahead", other + "-4242-0badcafe\n", -86'400,
       "names process 4242 on another computer (its tag " + other + ")"},
  };
  // The age as the refusal gives it, a second on allowed for the time the rewrite takes.
  const auto ages = [](std::int64_t ageSec) -> std::vector<std::string> {
    if (ageSec < 0) {
      return {" and is stamped later than a file this command has just written beside it, which counts as now. "};
    }
    const auto said = [](std::int64_t s) { return " and was made " + std::to_string(s) + (s == 1 ? " second" : " seconds") + " ago. "; };
    return {said(ageSec), said(ageSec + 1)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = dir_.write("cfg.json", MINIMAL);
    const std::string claimName = "cfg.json.claim-" + hash::sha256Hex(MINIMAL).substr(0, 16) + ".tmp";
    const auto claim = dir_.write(claimName, c.content);
    vesperline::testing::stampAgo(claim, c.ageSec);
    const std::int64_t asked = std::time(nullptr);
    const std::string m = failure(run(cfg.string(), unchanged));
    bool opened = false;
    for (const std::string& age : ages(c.ageSec)) {
      const std::string opening = "Could not write " + cfg.string() + ": the version of it this command read is " +
                                  "claimed by another writer, so nothing was written. The claim, " + claim.string() +
                                  ", " + c.whose + age + "Run this command again once that writer has finished; " +
                                  "if it was stopped, its claim counts as left behind from ";
      opened = opened || m.starts_with(opening);
    }
    EXPECT_TRUE(opened) << m;
    // Ten minutes after its stamp, on this computer's clock; a stamp after the folder's
    // clock counting as now.
    bool timed = false;
    const std::int64_t from = asked - std::max<std::int64_t>(c.ageSec, 0) + 600;
    for (std::int64_t t = from - 1; t <= from + 2; ++t) timed = timed || m.find(text::formatInstant(t) + " on") != std::string::npos;
    EXPECT_TRUE(timed) << m;
    EXPECT_EQ(m.find(" (or as soon as process " + me + " has ended)") != std::string::npos,
              c.name.starts_with("this computer")) << m;
    EXPECT_TRUE(m.ends_with(", and you may remove " + claim.string() +
                            " before then once that writer is known to be gone."))
        << m;
    EXPECT_EQ(files::readFile(cfg), MINIMAL);
    EXPECT_TRUE(files::namePresent(claim));
    files::deleteIfExists(claim);
  }
}

TEST(RewriteCaveats, RetiredRulesAreNamedOnlyAsQuotedWords) {
  const std::string retired =
      "This config carries retired HUMIDITY/DEW_POINT_DEPRESSION preference rules (written by 1.11-1.13). They are "
      "dropped on rewrite, exactly as a desktop Save would drop them.";
  EXPECT_EQ(ConfigRewrite::describeRewriteCaveats(R"({"x": "HUMIDITY"})"), std::vector<std::string>{retired});
  EXPECT_EQ(ConfigRewrite::describeRewriteCaveats(R"("HUMIDITY" "DEW_POINT_DEPRESSION")"),
            std::vector<std::string>{retired});
  EXPECT_TRUE(ConfigRewrite::describeRewriteCaveats(R"({"x": "HUMIDITY_MAX", "y": "humidity"})").empty());
  EXPECT_TRUE(ConfigRewrite::describeRewriteCaveats("not json at all").empty());
}

TEST(RewriteCaveats, RulesOfConditionsThisVersionDoesNotKnowAreNamed) {
  const std::string text = R"({"criteria": {"filterPreferenceRules": [
      {"condition": "HUMIDITY"}, {"condition": "SKY_GLOW"}, {"condition": "SEEING"}, {"condition": "SKY_GLOW"}],
    "moonPreferenceRules": [{"condition": "AURORA"}]}})";
  const auto lines = ConfigRewrite::describeRewriteCaveats(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "This config carries preference rules whose condition this version does not know (SKY_GLOW, AURORA). "
            "They are dropped on rewrite.");
}

}  // namespace
}  // namespace vesperline::configedit
