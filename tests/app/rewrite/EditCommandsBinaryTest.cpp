/*
 * Runs the built program on configs in a temporary folder and checks what a user would see: exit
 * code, both output streams and the bytes of the file afterwards. Each test writes a config, runs
 * an editing command with that folder as its working folder, then reads the file back. Successful
 * edits must keep what the program does not know; refused or failed ones must leave the file byte
 * for byte as it was. The expected texts are exact, so messages, usage lines and these tests
 * change together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commandkit/Usage.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"
#include "testing/WriteFailure.h"

// The four target-editing commands through the built program, on fixture configs.
namespace vesperline::rewrite {
namespace {

using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::runBinary;
using vesperline::testing::TempDir;

// Each test gets two fresh folders, one to work in and one as HOME, so settings in the developer's
// own home folder do not affect a run. Configs are named relative to the working folder, which
// keeps temporary paths out of the expected messages.
class EditBinary : public ::testing::Test {
 protected:
  BinaryResult run(std::vector<std::string> args) const {
    return runBinary(BinaryRun{std::move(args), cwd_.path(),
                               {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  // A copy of a fixture in the working folder, by its file name.
  std::string copy(const std::string& fixture, const std::string& name = "cfg.json") const {
    cwd_.write(name, vesperline::testing::readFixture("app/rewrite/" + fixture));
    return name;
  }
  // Raw bytes rather than parsed JSON, so that a change in spacing or number spelling shows up
  // too.
  std::string bytes(const std::string& name) const { return files::readFile(cwd_ / name); }
  // Whether anything beside the file, named after it, is left in the folder.
  bool tempLeft(const std::string& name) const {
    for (const auto& e : std::filesystem::directory_iterator(cwd_.path())) {
      // The added dot keeps the config itself from matching: for cfg.json, a leftover such as
      // cfg.json.tmp counts, cfg.json does not.
      if (e.path().filename().string().rfind(name + ".", 0) == 0) return true;
    }
    return false;
  }

  TempDir cwd_;
  TempDir home_;
};

// Gives the first entry whose member has this text, or null if there is none. The pointer leads
// into the list passed in, so the parsed tree must outlive it.
const json::Value* byKey(const json::Value& list, const std::string& key, const std::string& value) {
  for (const json::Value& e : list.items()) {
    if (const json::Value* v = e.find(key); v && v->text() == value) return &e;
  }
  return nullptr;
}

// A null or empty object gives a marker text, so a missing entry fails the comparison with a
// readable message instead of crashing the test.
std::string lastKey(const json::Value* object) {
  return object && !object->members().empty() ? object->members().back().first : "<none>";
}

// Every unknown key of the fixture, still in its object and after the known keys.
void expectUnknownKeysKept(const std::string& text) {
  const json::Value tree = json::parse(text);
  EXPECT_EQ(lastKey(&tree), "rootExtra");
  // Comparing the written form also checks the spelling of numbers: 1.50 must not come back as
  // 1.5.
  EXPECT_EQ(json::writeCompact(*tree.find("rootExtra")), R"({"from":"desktop","n":1.50,"token":"bare"})");
  const json::Value* m31 = byKey(*tree.find("targets"), "targetId", "t-m31");
  // An assertion, not an expectation, because the next lines follow this pointer. In a helper it
  // leaves only the helper; the calling test goes on.
  ASSERT_NE(m31, nullptr);
  EXPECT_EQ(lastKey(m31), "targetExtra");
  EXPECT_EQ(lastKey(&m31->find("filters")->items().at(0)), "rowExtra");
  EXPECT_EQ(lastKey(byKey(*tree.find("sites"), "id", "home")), "siteExtra");
  EXPECT_EQ(lastKey(byKey(*tree.find("reservations"), "id", "res-1")), "reservationExtra");
}

TEST_F(EditBinary, SetPlannedWorkedExample) {
  const std::string cfg = copy("worked-example.json");
  const BinaryResult r = run({"set-planned", "--target=M31", "--filter=Ha", "--planned=36", cfg});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 36 subframes of 300 s are 10800 s, or 3.0 h; the 2.0 h before were 7200 s. With 10 accepted,
  // 26 remain.
  EXPECT_EQ(r.out,
            "M31 / Ha @ 300s: planned 2.0 h -> 3.0 h (36 subframes). Accepted 10 unchanged; remaining 26 subframes.\n");
  EXPECT_EQ(r.err, "");
  // The row is copied into a value of its own, because the parsed tree is a temporary that is gone
  // at the end of this statement.
  const json::Value row = json::parse(bytes(cfg)).find("targets")->items()[0].find("filters")->items()[0];
  EXPECT_EQ(row.find("planned")->text(), "36");
  EXPECT_EQ(row.find("plannedSeconds")->text(), "10800");
  EXPECT_EQ(row.find("accepted")->text(), "10");
  EXPECT_EQ(row.find("acceptedSeconds")->text(), "3000");
  // In the file, subframes holds what is still to be shot, 36 − 10 = 26, while planned holds the
  // whole goal. Writing 36 here would ask for the accepted frames again.
  EXPECT_EQ(row.find("subframes")->text(), "26");
  EXPECT_FALSE(tempLeft(cfg));
}

TEST_F(EditBinary, UnknownKeysSurviveEveryCommandAndARepeatIsByteIdempotent) {
  struct Case {
    std::vector<std::string> args;
    std::string summaryStart;
    int repeatExit;  // a repeat refuses when the first edit leaves nothing to do
  };
  const std::vector<Case> cases{
      {{"set-planned", "--target=M31", "--filter=Ha", "--planned=36"}, "M31 / Ha @ 300s: planned 2.0 h -> 3.0 h", 0},
      {{"set-target-state", "--target-name=M31", "--category=active"}, "Updated M31: Planned → Active.", 0},
      {{"add-targets", "--template=narrowband", "--target-name=NGC 7000", "--panel=314.7|44.3|0"},
       "Added \"NGC 7000\" from template \"Narrowband\", 60 min minimum imaging time.", 1},
      {{"update-target", "--target-name=M31", "--panel=10.7|41.3|0"}, "Updated 'M31': 1 of 1 panel(s) moved.", 1},
  };
  for (const Case& k : cases) {
    // A fresh copy for each command, so that no case starts from the edit of the one before.
    const std::string cfg = copy("unknown-keys.json");
    std::vector<std::string> args = k.args;
    args.push_back(cfg);
    const BinaryResult first = run(args);
    ASSERT_EQ(first.exitCode, 0) << k.args[0] << ": " << first.err;
    EXPECT_EQ(first.out.rfind(k.summaryStart, 0), 0u) << first.out;
    // The file after the first edit is the yardstick for the second run. Whether the repeat
    // succeeds or refuses, it must leave exactly these bytes.
    const std::string once = bytes(cfg);
    expectUnknownKeysKept(once);
    const BinaryResult second = run(args);
    EXPECT_EQ(second.exitCode, k.repeatExit) << k.args[0] << ": " << second.err;
    EXPECT_EQ(bytes(cfg), once) << k.args[0];
    EXPECT_FALSE(tempLeft(cfg));
  }
}

// A config written elsewhere may carry a large value this version does not know: here
// 200,000 numbers 500 arrays deep. An edit keeps it, every number spelled as it was, and
// the file stays about the size it was (indenting each of those lines by its depth made
// it a thousand times larger).
TEST_F(EditBinary, ADeepUnknownValueSurvivesAnEditAndTheFileKeepsItsSize) {
  constexpr int DEPTH = 500;
  constexpr int NUMBERS = 200'000;
  // Several of these would change if they were read as a double and printed again, such as 1.50,
  // 1e3, -0.0 and 2.5E-4.
  const char* const spellings[] = {"7", "1.50", "0", "1e3", "-0.0", "9", "2.5E-4", "3"};
  // The brackets are all opened first and closed after the loop, so every number sits in the
  // innermost of the 500 arrays. Eight spellings take 21 characters, so the value comes to 525,000
  // characters of numbers, 199,999 commas and 1,000 brackets, about 726 kB.
  std::string deep(DEPTH, '[');
  for (int i = 0; i < NUMBERS; ++i) {
    if (i > 0) deep += ',';
    deep += spellings[i % 8];
  }
  deep += std::string(DEPTH, ']');
  std::string text = vesperline::testing::readFixture("app/rewrite/worked-example.json");
  // The last closing brace is that of the root object. Inserting in front of it makes the value a
  // root member, and the leading comma separates it from the member before.
  text.insert(text.rfind('}'), ",\n    \"futureSky\": " + deep + "\n");
  cwd_.write("cfg.json", text);

  const BinaryResult r = run({"set-planned", "--target=M31", "--filter=Ha", "--planned=36", "cfg.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string written = bytes("cfg.json");
  // Twice the input leaves room for a different layout of the known part, but not for a line break
  // and indentation at each of the 200,000 numbers.
  EXPECT_LT(written.size(), 2 * text.size()) << written.size() << " bytes written from " << text.size();
  const json::Value tree = json::parse(written);
  ASSERT_NE(tree.find("futureSky"), nullptr);
  EXPECT_TRUE(*tree.find("futureSky") == *json::parse(text).find("futureSky"));  // numbers by their literal text
  EXPECT_EQ(tree.find("targets")->items()[0].find("filters")->items()[0].find("planned")->text(), "36");
  EXPECT_FALSE(tempLeft("cfg.json"));
}

TEST_F(EditBinary, ANewerConfigIsRefusedAndLeftAsItWas) {
  // Two features are listed, but the message names only warp-drive. A config that uses sites alone
  // is not refused on that account.
  const std::string text = R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2026-03-10",
    "targets": [{"name": "M31"}], "schemaFeatures": ["sites", "warp-drive"]})";
  cwd_.write("newer.json", text);
  const BinaryResult r = run({"set-target-state", "--target-name=M31", "--enabled=false", "newer.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "This config uses features from a newer Vesperline (warp-drive) — update Vesperline to edit it. Nothing "
            "was written to newer.json.\n");
  EXPECT_EQ(bytes("newer.json"), text);
  EXPECT_FALSE(tempLeft("newer.json"));
}

TEST_F(EditBinary, RetiredRulesPrintANoteBeforeTheOutcome) {
  const std::string text = R"({"location": {"latitude": 1, "longitude": 2}, "nightDate": "2026-03-10",
    "targets": [{"name": "M31"}], "criteria": {"filterPreferenceRules": [{"condition": "HUMIDITY"}]}})";
  const std::string note =
      "Note: This config carries retired HUMIDITY/DEW_POINT_DEPRESSION preference rules (written by 1.11-1.13). They "
      "are dropped on rewrite, exactly as a desktop Save would drop them.\n";
  cwd_.write("old.json", text);
  // The refused run comes first because it writes nothing: the retired rule is still in the file,
  // and the second run has to print the note again. The note goes to standard output even when the
  // refusal goes to standard error.
  const BinaryResult refused = run({"set-target-state", "--target-name=M32", "--enabled=false", "old.json"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, note);
  EXPECT_EQ(refused.err, "No target named 'M32'. Known: M31.\n");
  const BinaryResult done = run({"set-target-state", "--target-name=M31", "--enabled=false", "old.json"});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(done.out, note + "Updated M31: disabled (was enabled).\n");
  // The successful edit has rewritten the file without the rule, as the note announced.
  EXPECT_EQ(bytes("old.json").find("HUMIDITY"), std::string::npos);
}

TEST_F(EditBinary, AFailedWriteKeepsTheOriginalBytes) {
  const std::string cfg = copy("worked-example.json");
  const std::string before = bytes(cfg);
  // The limit lives only inside this lambda. It ends when the run returns, before the test does
  // any more work of its own.
  const BinaryResult r = [&] {
    // Room for the program's one-line message (its streams are files too), not for the
    // new config text: the write fails even for root.
    const vesperline::testing::FileSizeLimit noRoom(256);
    return run({"set-planned", "--target=M31", "--filter=Ha", "--planned-hours=1.6", cfg});
  }();
  EXPECT_EQ(r.exitCode, 1);
  // The start and the end of the message are checked apart, because the reason between them comes
  // from the system and may differ.
  EXPECT_EQ(r.err.rfind("Could not write cfg.json: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("; cfg.json is as it was\n"), std::string::npos) << r.err;
  EXPECT_EQ(bytes(cfg), before);
  EXPECT_FALSE(tempLeft(cfg));
}

TEST_F(EditBinary, AReadOnlyFolderKeepsTheOriginalBytes) {
  const std::string before = vesperline::testing::readFixture("app/rewrite/worked-example.json");
  std::filesystem::create_directory(cwd_ / "ro");
  const std::string ro = "ro/cfg.json";
  cwd_.write(ro, before);
  // Read and execute still let the program open the config, but without write permission it cannot
  // create or rename a file in the folder.
  std::filesystem::permissions(cwd_ / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const BinaryResult locked = run({"set-planned", "--target=M31", "--filter=Ha", "--planned=1", ro});
  // Restored before anything can end the test early, the skip below included; otherwise the
  // temporary folder could not be emptied during cleanup.
  std::filesystem::permissions(cwd_ / "ro", std::filesystem::perms::owner_all);
  // File permissions do not hold back root, so success here says nothing about the failure path.
  if (locked.exitCode == 0) GTEST_SKIP() << "this user may write a read-only folder";
  EXPECT_EQ(locked.err.rfind("Could not write ro/cfg.json: ", 0), 0u) << locked.err;
  EXPECT_EQ(bytes(ro), before);
  EXPECT_FALSE(tempLeft(ro));
}

// A config that repeats a key reads as one member with the last value; a rewrite would
// drop the other without a word, so every editing command refuses it, naming the key and
// where it stands again but never a value, and writes nothing. Planning reads it as before.
TEST_F(EditBinary, AConfigThatRepeatsAKeyIsNotRewritten) {
  const std::string m31 = R"({"name": "M31", "raDeg": 10.68, "decDeg": 41.27, "targetId": "t-m31", "filters": )"
                          R"([{"type": "Ha", "exposureSeconds": 300, "subframes": 24}]})";
  const std::string head = R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-03-10", )";
  // Placed as the value of a repeated key, so the check on the error text below can tell whether a
  // config value leaks into the message.
  const std::string secret = "s3cr3t-value";
  // The place of the last `key` in a one-line text, as the message gives it.
  const auto lastOnLine1 = [](const std::string& text, const std::string& key) {
    // rfind counts from 0 and columns count from 1, hence the added one. The column is that of the
    // key's opening quote.
    return "line 1, column " + std::to_string(text.rfind("\"" + key + "\"") + 1);
  };
  // The two names are kept apart by other members, so the repeat has to be found across the whole
  // object, not just between neighbours. The valid name comes last, which is the one a plain read
  // would use.
  const std::string nameTwice = head + R"("targets": [{"name": ")" + secret +
                                R"(", "raDeg": 10.68, "decDeg": 41.27, "targetId": "t-m31", "name": "M31"}]})";
  const std::string noteTwice = head + R"("targets": [{"name": "M31", "raDeg": 10.68, "decDeg": 41.27, )" +
                                R"("targetId": "t-m31", "filters": [{"type": "Ha", "exposureSeconds": 300, )" +
                                R"("note": ")" + secret + R"(", "note": "b"}]}]})";
  struct Case {
    std::string name;
    std::string config;
    std::string where;  // the key path and place the message names
  };
  const std::vector<Case> configs{
      {"two target lists", head + "\"targets\": [],\n \"targets\": [" + m31 + "]}",
       "targets twice in one object (again at line 2, column 2)"},
      {"a target's name twice", nameTwice,
       "targets[0].name twice in one object (again at " + lastOnLine1(nameTwice, "name") + ")"},
      {"an unknown key twice in a filter row", noteTwice,
       "targets[0].filters[0].note twice in one object (again at " + lastOnLine1(noteTwice, "note") + ")"},
  };
  // None of the configs defines the template T, yet add-targets must report the repeated key. That
  // check therefore comes before the command looks at its own arguments against the config.
  const std::vector<std::vector<std::string>> commands{
      {"set-planned", "--target=M31", "--filter=Ha", "--planned=36", "cfg.json"},
      {"set-target-state", "--target-name=M31", "--enabled=false", "cfg.json"},
      {"update-target", "--target-name=M31", "--panel=10|41|0", "cfg.json"},
      {"add-targets", "--template=T", "--target-name=A", "--panel=10|41|0", "cfg.json"},
  };
  for (const Case& c : configs) {
    for (const auto& command : commands) {
      // Names the config and the command in a failure message, since the same checks run for
      // twelve pairs.
      SCOPED_TRACE(c.name + ": " + command[0]);
      cwd_.write("cfg.json", c.config);
      const BinaryResult r = run(command);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "cfg.json holds the key " + c.where +
                           "; a rewrite would keep only one of them. Nothing was written: remove the one you do not "
                           "want, then run this command again.\n");
      EXPECT_EQ(r.err.find(secret), std::string::npos);
      EXPECT_EQ(bytes("cfg.json"), c.config);
      EXPECT_FALSE(tempLeft("cfg.json"));
    }
    SCOPED_TRACE(c.name + ": plan");
    // The settings choose a stub forecast, a fixed time and a small number of generations, so that
    // the plan does not hang on the network or the clock. Only success and an untouched config
    // matter here, not the plan itself.
    const BinaryResult planned = run({"-D", "vesperline.forecast.keylessDefault=stub", "-D",
                                      "vesperline.replication.nowEpochSec=1786564800", "-D",
                                      "vesperline.replication.fixedGenerations=2", "-D",
                                      "vesperline.replication.population=10", "plan", "cfg.json", "none", "plan.json"});
    EXPECT_EQ(planned.exitCode, 0) << planned.err;
    EXPECT_EQ(bytes("cfg.json"), c.config);
  }
}

TEST_F(EditBinary, FrontEndRefusals) {
  namespace Usage = commandkit::Usage;
  using commandkit::usageLine;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string panelForm = "\"<raDeg>|<decDeg>|<rotationDeg>\"";
  // There is no x.json in the folder and no message mentions it, so these refusals come before the
  // file is opened. The order of checks shows as well: without --target, set-planned prints the
  // usage line alone, although both planned flags are given. A bare -- gets a different message
  // from add-targets than from update-target.
  const std::vector<Case> cases{
      {{"set-planned", "--target=M31", "--filter=Ha", "--planned=5", "--planned-hours=2", "x.json"},
       "--planned and --planned-hours are mutually exclusive — supply exactly one.\n" + usageLine(Usage::setPlanned())},
      {{"set-planned", "--target=M31", "--filter=Ha", "x.json"},
       "Supply either --planned=<subframes> or --planned-hours=<hours>.\n" + usageLine(Usage::setPlanned())},
      {{"set-planned", "--filter=Ha", "--planned=5", "--planned-hours=2", "x.json"}, usageLine(Usage::setPlanned())},
      {{"set-planned", "--target=M31", "--filter=Ha", "--exposure=0", "--planned=1", "x.json"},
       "Invalid --exposure '0' — expected a positive whole number of seconds.\n" + usageLine(Usage::setPlanned())},
      {{"set-planned", "--target= ", "x.json"}, "--target requires a target name.\n" + usageLine(Usage::setPlanned())},
      {{"add-targets", "--template=T", "--target-name=A", "--panel=360|0|0", "x.json"},
       "Invalid --panel '360|0|0' — expected " + panelForm + " with RA in [0,360) and Dec in [-90,90].\n" +
           usageLine(Usage::addTargets())},
      {{"add-targets", "--template=T", "--", "x.json"},
       "Bare '--' is not supported. Flags take the form --name=value.\n" + usageLine(Usage::addTargets())},
      {{"add-targets", "--target-name=A", "x.json"}, usageLine(Usage::addTargets())},
      {{"set-target-state", "--target-name=A", "--mosaic-id=B", "--enabled=true", "x.json"},
       usageLine(Usage::setTargetState())},
      {{"set-target-state", "--target-name=A", "x.json"}, usageLine(Usage::setTargetState())},
      {{"set-target-state", "--target-name=A", "--category=done", "x.json"},
       "Invalid --category 'done' — expected ACTIVE or PLANNED.\n" + usageLine(Usage::setTargetState())},
      {{"update-target", "--target-name=A", "--panel=1|2", "x.json"},
       "--panel must be " + panelForm + " with finite values in range, got '1|2'.\n" + usageLine(Usage::updateTarget())},
      {{"update-target", "--target-name=A", "--", "x.json"},
       "Unrecognized flag '--'. Supported: --target-name, --mosaic-id, --panel.\n" + usageLine(Usage::updateTarget())},
      {{"update-target", "--target-name=A", "x.json", "y.json", "--panel=1|2|3"}, usageLine(Usage::updateTarget())},
  };
  for (const Case& k : cases) {
    const BinaryResult r = run(k.args);
    EXPECT_EQ(r.exitCode, 1) << k.args[0];
    // A refusal goes to standard error only, so a script that reads the output gets nothing.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err + "\n");
  }
  // The command line is complete; the missing file is the command's to report.
  const BinaryResult missing = run({"update-target", "--target-name=", "--panel= 1 | 2 | 3 ", "nowhere.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  // An empty --target-name= still counts as given, and blanks around the panel's numbers are
  // accepted, so the run gets as far as looking for the file.
  EXPECT_EQ(missing.err, "Config file not found: nowhere.json\n");
  const BinaryResult noPanel = run({"add-targets", "--template=T", "--target-name=A", "nowhere.json"});
  // add-targets without a panel passes the command line as well. The missing panel is refused
  // later, by AddTargets::apply, once there is a config to work on.
  EXPECT_EQ(noPanel.err, "Config file not found: nowhere.json\n");
}

}  // namespace
}  // namespace vesperline::rewrite
