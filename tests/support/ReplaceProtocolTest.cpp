#include "support/files/ReplaceProtocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hash/Sha256.h"

// The replace protocol's names and its rules for what a killed writer left (the rules at
// work on real claims and temps: FileLockAndTempsTest.cpp).
namespace vesperline::files {
namespace {

FileSeen versionOf(const std::string& bytes) {
  FileSeen seen;
  seen.bytes = bytes;
  return seen;
}

std::string otherHost() { return hostTag() == "0badcafe" ? "1badcafe" : "0badcafe"; }

// Every name the protocol makes reads back as what it is, with its writer (its computer,
// its process id and that process's start); names it does not make beside this file read
// as none. An earlier build's writer, without a start, still reads.
TEST(ReplaceNames, EveryNameItMakesReadsBackAsWhatItIs) {
  const ReplaceNames names("/data/cfg.json", {}, 255);
  const Writer me = ReplaceNames::thisProcess();
  ASSERT_EQ(me.host, hostTag());
  ASSERT_EQ(me.pid, ::getpid());
  ASSERT_EQ(me.start.size(), 8U);  // the kernel tells this process's start
  ASSERT_EQ(ReplaceNames::startTagOf(::getpid()), me.start);
  struct Case {
    std::string name;
    std::optional<NamedFile> read;
  };
  const std::string version = hash::sha256Hex("v1").substr(0, 16);
  const std::vector<Case> cases = {
      {names.temp(0x0123456789abcdefULL).filename().string(), NamedFile{NameKind::TEMP, me}},
      {names.claim(versionOf("v1")).filename().string(), NamedFile{NameKind::CLAIM, std::nullopt}},
      {names.claimCopy(versionOf("v1")).filename().string(), NamedFile{NameKind::CLAIM_COPY, me}},
      {names.keptSave(7).filename().string(), NamedFile{NameKind::KEPT_SAVE, std::nullopt}},
      {"cfg.json.0123456789abcdef.tmp", NamedFile{NameKind::UNNAMED_TEMP, std::nullopt}},
      {"cfg.json.tmp", NamedFile{NameKind::FIXED_TEMP, std::nullopt}},
      {"cfg.json.0123456789abcdef." + otherHost() + "-42-0badcafe.tmp",
       NamedFile{NameKind::TEMP, Writer{otherHost(), 42, "0badcafe"}}},
      {"cfg.json.0123456789abcdef." + otherHost() + "-42.tmp", NamedFile{NameKind::TEMP, Writer{otherHost(), 42, ""}}},
      // Not names it makes.
      {"cfg.json", std::nullopt},
      {"cfg.json.0123456789ABCDEF.tmp", std::nullopt},
      {"cfg.json.0123456789abcde.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "-x1.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "-12345678901.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "-42-.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "-42-0BADCAFE.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "-42-0badcafe0.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef." + hostTag() + "--0badcafe.tmp", std::nullopt},
      {"cfg.json.0123456789abcdef.tmp.bak", std::nullopt},
      {"cfg.json.claim-" + version + ".tmp.bak", std::nullopt},
      {"cfg.json.claim." + version + ".tmp", std::nullopt},
      {"cfg.json.another-programs-save-" + version + ".json", std::nullopt},
      {"xcfg.json.0123456789abcdef.tmp", std::nullopt},
      {"other.json.claim-" + version + ".tmp", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.parse(c.name), c.read);
  }
  EXPECT_EQ(names.claim(versionOf("v1")).filename().string(), "cfg.json.claim-" + version + ".tmp");
  EXPECT_EQ(names.temp(1).parent_path(), std::filesystem::path("/data"));
  // A prefix names the temps after it, and nothing else.
  const ReplaceNames prefixed("/data/.computer-id", ".computer-id-", 255);
  EXPECT_EQ(prefixed.parse(prefixed.temp(5).filename().string()), (NamedFile{NameKind::TEMP, me}));
  EXPECT_TRUE(prefixed.temp(5).filename().string().starts_with(".computer-id-0000000000000005."));
  EXPECT_EQ(prefixed.parse(".computer-id.tmp"), std::nullopt);
  EXPECT_EQ(prefixed.parse(".computer-slug-0123456789abcdef.tmp"), std::nullopt);
  // The temps of any prefix, read from their end (a folder of private copies), writer and all.
  EXPECT_EQ(ReplaceNames::parseAnyTemp(ReplaceNames::tempsIn("/data", ".copy-db-").temp(9).filename().string()),
            (NamedFile{NameKind::TEMP, me}));
  EXPECT_EQ(ReplaceNames::parseAnyTemp(".x.y.0123456789abcdef." + otherHost() + "-7-0badcafe.tmp"),
            (NamedFile{NameKind::TEMP, Writer{otherHost(), 7, "0badcafe"}}));
  for (const std::string& none : {std::string(".x.0123456789abcdef.tmp"), std::string(".x.0123456789abcde.") +
                                  otherHost() + "-7.tmp", "0123456789abcdef." + otherHost() + "-7.tmp.bak",
                                  std::string(".copy-0a1b2c3d4e5f.42.db")}) {
    EXPECT_EQ(ReplaceNames::parseAnyTemp(none), std::nullopt) << none;
  }
  EXPECT_EQ(ReplaceNames::parseAnyTemp("0123456789abcdef." + otherHost() + "-7.tmp"),
            (NamedFile{NameKind::TEMP, Writer{otherHost(), 7, ""}}));
  // A publish's partials after their prefix, in the form earlier builds read, and nothing
  // else: the partial of an earlier build that named no writer too.
  const ReplaceNames partials = ReplaceNames::partialsIn("/data/.vesperline", ".pc-a.config.");
  const std::filesystem::path partial = partials.partial("0a1b2c3d");
  EXPECT_EQ(partial, std::filesystem::path("/data/.vesperline/.pc-a.config.0a1b2c3d." + ReplaceNames::thisWriter() +
                                           ".partial"));
  EXPECT_EQ(partials.parse(partial.filename().string()), (NamedFile{NameKind::PARTIAL, me}));
  EXPECT_EQ(partials.parse(".pc-a.config.0a1b2c3d." + otherHost() + "-7.partial"),
            (NamedFile{NameKind::PARTIAL, Writer{otherHost(), 7, ""}}));
  EXPECT_EQ(partials.parse(".pc-a.config.0a1b2c3d.partial"), (NamedFile{NameKind::PARTIAL, std::nullopt}));
  const std::vector<std::string> notPartials = {
      ".pc-a.config.0a1b2c3.partial",       ".pc-a.config.0A1B2C3D.partial", ".pc-a.config.0a1b2c3d.mine.partial",
      ".pc-a.config.0a1b2c3dx.partial",     "pc-a.config.0a1b2c3d.partial",  ".pc-b.config.0a1b2c3d.partial",
      ".pc-a.plans.0a1b2c3d.partial",       ".pc-a.config.0a1b2c3d.partial.tmp",
      ".pc-a.config.0123456789abcdef." + otherHost() + "-7.tmp"};
  for (const std::string& none : notPartials) {
    EXPECT_EQ(partials.parse(none), std::nullopt) << none;
  }
}

// A name long enough that the protocol's additions would pass the folder's name limit is
// cut to fit, the same way for every writer, so that its sweep still knows the names;
// two long names that begin alike stay apart, and a cut never splits a character.
TEST(ReplaceNames, ALongNameIsCutSoEveryNameFitsTheLimitAndReadsBack) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string fileName;
    std::size_t nameMax;
    bool cut;
  };
  const std::vector<Case> cases = {
      {std::string(219, 'n') + ".json", 255, true},           // 224 characters
      {std::string(250, 'n') + ".json", 255, true},           // the longest a name may be
      {std::string(255 - ReplaceNames::LONGEST_ADDITION - 5, 'n') + ".json", 255, false},  // the longest left whole
      {std::string(100, 'n') + ".json", 143, true},           // an encrypting file system's limit
      {std::string(150, 'n') + e + e + e + ".json", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName.size());
    const ReplaceNames names("/data/" + c.fileName, {}, c.nameMax);
    const std::vector<std::filesystem::path> made = {names.temp(~0ULL), names.claim(versionOf("x")),
                                                     names.claimCopy(versionOf("x")), names.keptSave(~0ULL)};
    for (const auto& path : made) {
      const std::string name = path.filename().string();
      EXPECT_LE(name.size(), c.nameMax) << name;
      EXPECT_TRUE(names.parse(name).has_value()) << name;
      EXPECT_EQ(name.starts_with(c.fileName), !c.cut) << name;
      // Whole UTF-8 characters only: a cut lands before a lead byte.
      const auto tilde = name.find('~');
      if (tilde != std::string::npos) {
        EXPECT_NE(static_cast<unsigned char>(name[tilde - 1]), 0xC3) << name;
      }
    }
    // The longest addition is what a claim copy of a 10-digit process id adds.
    const std::string longest = names.claimCopy(versionOf("x")).filename().string();
    const std::string added = longest.substr(longest.find(".claim."));
    EXPECT_EQ(added.size() - std::to_string(::getpid()).size() + 10, ReplaceNames::LONGEST_ADDITION) << added;
    // The same stem every time, and another long name's differs.
    EXPECT_EQ(ReplaceNames("/data/" + c.fileName, {}, c.nameMax).claim(versionOf("x")), names.claim(versionOf("x")));
    const ReplaceNames sibling("/data/" + c.fileName + "x", {}, c.nameMax);
    EXPECT_FALSE(sibling.parse(names.claim(versionOf("x")).filename().string()).has_value());
  }
}

// The rules, each the verdict of its own row: the row's facts meet that rule before any
// other. A row's facts are those of a leftover the rule is there for.
TEST(Abandonment, EachRuleIsTheVerdictOfItsRow) {
  using enum NameKind;
  using enum Origin;
  using enum LockState;
  using enum ProcessState;
  struct Row {
    const char* leftover;
    LeftoverFacts facts;
    Verdict verdict;
  };
  const std::vector<Row> rows = {
      {"a folder or a link at a temp's name", {.kind = TEMP, .regularFile = false, .origin = THIS_COMPUTER,
                                               .pastAgeBound = true, .process = GONE},
       Verdict::KEEP},
      {"another program's save, kept", {.kind = KEPT_SAVE, .pastAgeBound = true}, Verdict::KEEP},
      {"a claim whose writer holds its lock, however old", {.kind = CLAIM, .origin = ANOTHER_COMPUTER, .lock = HELD,
                                                            .pastAgeBound = true},
       Verdict::KEEP},
      {"the fixed name of an earlier rewrite, no one holding it", {.kind = FIXED_TEMP, .lock = FREE}, Verdict::ABANDONED},
      {"this computer's claim, its process running, two hours old",
       {.kind = CLAIM, .origin = THIS_COMPUTER, .pastAgeBound = true, .process = RUNNING_SINCE_BEFORE},
       Verdict::ABANDONED},
      {"this computer's temp, its process gone, fresh", {.kind = TEMP, .origin = THIS_COMPUTER, .process = GONE},
       Verdict::ABANDONED},
      {"this computer's claim, its id given to a process started since",
       {.kind = CLAIM, .origin = THIS_COMPUTER, .process = STARTED_SINCE},
       Verdict::ABANDONED},
      {"another computer's claim, fresh", {.kind = CLAIM, .origin = ANOTHER_COMPUTER}, Verdict::KEEP},
  };
  const auto rules = Abandonment::rules();
  ASSERT_EQ(rows.size(), rules.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].leftover);
    const AbandonRule& rule = Abandonment::ruleFor(rows[i].facts);
    EXPECT_EQ(&rule, &rules[i]) << rule.reason;
    EXPECT_EQ(rule.verdict, rows[i].verdict);
  }
  // This computer's name without a start (a process the system tells no start of), whose
  // id runs: kept until the age bound, as any writer that may still be at work.
  EXPECT_EQ(&Abandonment::ruleFor({.kind = TEMP, .origin = THIS_COMPUTER, .process = RUNNING_WRITER_UNKNOWN}),
            &rules.back());
  EXPECT_EQ(Abandonment::ruleFor({.kind = TEMP, .origin = THIS_COMPUTER, .pastAgeBound = true,
                                  .process = RUNNING_WRITER_UNKNOWN})
                .verdict,
            Verdict::ABANDONED);
  // The last rule answers every leftover the others do not.
  EXPECT_FALSE(rules.back().kind || rules.back().regularFile || rules.back().origin || rules.back().lock ||
               rules.back().pastAgeBound || rules.back().process);
}

}  // namespace
}  // namespace vesperline::files
