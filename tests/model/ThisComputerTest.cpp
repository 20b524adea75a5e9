/*
 * Checks how a computer gets a lasting name for its own files: the host name as a slug, a hyphen,
 * and the first six characters of an id kept in a per-user folder. historySlug() follows the
 * current host name, while storeSlug() writes its first answer to a file and keeps to it. The
 * environment, lookups and warning sink are passed in as functions, so most tests do not depend on
 * the real host name. The last tests cover a lookup that hangs and processes that create the id at
 * the same time.
 */
#include "model/ThisComputer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "testing/FolderClock.h"
#include "testing/TempDir.h"

namespace vesperline::ThisComputer {
namespace {

// The map moves into the lambda, so the returned Env owns its variables. A name that is not in the
// map gives nullopt, which differs from a variable set to an empty string.
Env envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TextSource none() {
  return [] { return std::optional<std::string>(); };
}

TextSource text(std::string t) {
  return [t] { return std::optional<std::string>(t); };
}

// Each test gets its own folder and warning list. history() and store() pass none() as the lookup,
// so the host name can come only from the given Env.
struct Identity : ::testing::Test {
  testing::TempDir dir;
  std::vector<std::string> warnings;
  Warn warn = [this](const std::string& t) { warnings.push_back(t); };

  std::filesystem::path idFile() const { return dir / ID_FILE; }
  std::filesystem::path slugFile() const { return dir / STORE_SLUG_FILE; }
  std::string history(const Env& env) { return historySlug(dir.path(), env, none(), warn); }
  std::string store(const Env& env, const Candidates& candidates = {}) {
    return storeSlug(dir.path(), env, none(), warn, candidates);
  }
};

TEST(ThisComputerSlug, SlugsOfNames) {
  // Names are trimmed, lowercased and cut to 64 characters, and a blank one becomes "host". Other
  // characters turn into underscores, counted here as UTF-16 units: the u with umlaut gives one
  // and the telescope, a surrogate pair, gives two.
  const std::pair<std::string, std::string> cases[] = {
      {" My PC.local ", "my_pc_local"},
      {"   ", "host"},
      {"", "host"},
      {std::string(80, 'A'), std::string(64, 'a')},
      {"a_b", "a_b"},
      {"-x-", "-x-"},
      {"Bür\xF0\x9F\x94\xAD", "b_r__"},
  };
  for (const auto& [raw, slug] : cases) EXPECT_EQ(slugOf(raw), slug) << raw;
}

TEST_F(Identity, NamesComeFromTheEnvironmentThenTheHostNameFile) {
  // COMPUTERNAME wins over HOSTNAME. The display name keeps its spaces; only the slug is trimmed.
  const Env studio = envOf({{"COMPUTERNAME", " Studio "}, {"HOSTNAME", "other"}});
  EXPECT_EQ(displayName(studio, none(), none()), " Studio ");
  const std::string slug = history(studio);
  const auto id = installIdOf(dir.path(), warn);
  ASSERT_TRUE(id);
  EXPECT_EQ(slug, "studio-" + *id);

  // The sources are tried in order: the two variables, the first lookup, the second lookup, then
  // the word "host". A blank value or a lookup that throws counts as no answer and passes the turn
  // on.
  EXPECT_EQ(displayName(envOf({{"COMPUTERNAME", "  "}, {"HOSTNAME", "other"}}), none(), none()), "other");
  EXPECT_EQ(displayName(envOf({}), text("box"), text("os")), "box");
  EXPECT_EQ(displayName(envOf({}), [] () -> std::optional<std::string> { throw std::runtime_error("x"); }, text("os")),
            "os");
  EXPECT_EQ(displayName(envOf({}), text(" "), none()), "host");

  // Only the first line of the file counts, trimmed. If that line is blank there is no name, even
  // when a later line has one, and under a Windows system name the same file gives nothing.
  const auto hostFile = dir.write("hostname", "  rig-7  \nsecond\n");
  EXPECT_EQ(etcHostnameOrNull("Linux", hostFile), "rig-7");
  EXPECT_EQ(etcHostnameOrNull("Windows 11", hostFile), std::nullopt);
  EXPECT_EQ(etcHostnameOrNull("Linux", dir.write("blank", "\n\nname\n")), std::nullopt);
  EXPECT_EQ(etcHostnameOrNull("Linux", dir / "missing"), std::nullopt);
  EXPECT_EQ(historySlug(dir.path(), envOf({}), [&] { return etcHostnameOrNull("Linux", hostFile); }, warn),
            "rig-7-" + *id);

  // The limit of 64 covers the whole slug, so the name gives way and the id stays complete: 57 + 1
  // + 6 = 64.
  const std::string longSlug = history(envOf({{"HOSTNAME", std::string(64, 'h')}}));
  EXPECT_EQ(longSlug, std::string(57, 'h') + "-" + *id);
  EXPECT_EQ(longSlug.size(), 64U);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Identity, ANewIdFileIsOneCanonicalUuidAndALineFeed) {
  // Neither level of this folder exists yet, so asking for the id has to create both.
  const auto folder = dir / "a" / "b";
  const auto id = installIdOf(folder, warn);
  ASSERT_TRUE(id);
  const std::string content = files::readFile(folder / ID_FILE);
  // The text form of a UUID has 36 characters, and the line feed makes 37. Index 14 opens the
  // third group and holds the version digit, which is 4 for a random UUID.
  ASSERT_EQ(content.size(), 37U);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(content[14], '4');
  EXPECT_EQ(*id, content.substr(0, 6));
  EXPECT_EQ(installIdOf(folder, warn), id);  // kept
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), ID_FILE);  // no temp left
  }
}

TEST_F(Identity, IdFileForms) {
  const std::string lower = "3f0a1b2c-1111-4222-8333-444455556666";
  // A missing line feed, capital letters, a byte order mark with CRLF and leading spaces are all
  // accepted, and each form yields the same lowercase id without a warning.
  for (const std::string& content :
       std::vector<std::string>{lower + "\n", "3F0A1B2C-1111-4222-8333-444455556666", "\xEF\xBB\xBF" + lower + "\r\n", "  " + lower}) {
    dir.write(ID_FILE, content);
    EXPECT_EQ(installIdOf(dir.path(), warn), "3f0a1b") << content;
  }
  EXPECT_TRUE(warnings.empty());
}

// What killed writers left in the per-user folder goes when a run first uses it, whatever
// file it was a temp of, as the replace protocol judges it. A first run killed right after
// it placed the id file leaves that file's temp (linked to the id file itself), and every
// later run found the id file and never wrote it again, so the temp stayed for good. A
// temp this process writes, another computer's young one and a name the protocol does
// not make stay.
TEST_F(Identity, TheTempsOfGoneWritersGoWhenTheFolderIsFirstUsed) {
  const std::string lower = "3f0a1b2c-1111-4222-8333-444455556666";
  // The process number is far above the highest one Linux hands out, so this writer on the present
  // host cannot be alive.
  const std::string dead = files::hostTag() + "-999999999-" + files::ReplaceNames::thisProcess().start;
  // Picks a host tag that is sure to differ from this computer's own.
  const std::string other = std::string(files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe") + "-4242-0badcafe";
  dir.write(ID_FILE, lower + "\n");
  struct Row {
    std::string name;
    std::int64_t ageSec;
    bool removed;
  };
  // For another host's temps age decides: a new one stays and one of two hours goes. The last row
  // lacks the 16 hex digits after the name, and the one ending in .tmp.old does not end as a temp
  // does, so both stay.
  const std::vector<Row> rows = {
      {".computer-id-0123456789abcdef." + dead + ".tmp", 0, true},  // the killed first run's, linked below
      {".computer-slug-0123456789abcdef." + dead + ".tmp", 0, true},
      {"forecast-cache.json.0123456789abcdef." + dead + ".tmp", 0, true},
      {"forecast-cache.json.0123456789abcdef." + other + ".tmp", 0, false},
      {"forecast-cache.json.0123456789abcdef." + other + ".tmp.old", 2 * 3600, false},
      {"simbad_cache.json.0123456789abcdef." + other + ".tmp", 2 * 3600, true},
      {"simbad_cache.json.0123456789abcdef." + files::ReplaceNames::thisWriter() + ".tmp", 0, false},
      {"notes." + dead + ".tmp", 0, false},
  };
  // Row 0 is a second name for the id file itself, so removing it must leave the id readable. The
  // loop below starts at 1 because writing or dating row 0 would act on the id file through the
  // link.
  std::filesystem::create_hard_link(idFile(), dir / rows[0].name);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    dir.write(rows[i].name, "a writer's copy");
    testing::stampAgo(dir / rows[i].name, rows[i].ageSec);
  }
  EXPECT_EQ(installIdOf(dir.path(), warn), "3f0a1b");
  for (const Row& row : rows) EXPECT_EQ(files::namePresent(dir / row.name), !row.removed) << row.name;
  EXPECT_EQ(files::readFile(idFile()), lower + "\n");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Identity, AnIdFileWithoutAnIdIsReplacedWhole) {
  // The unreadable content costs one warning and a new id. The second call finds that id in the
  // file, so it returns the same value and the warning count stays at 1.
  dir.write(ID_FILE, "hello");
  const auto id = installIdOf(dir.path(), warn);
  ASSERT_TRUE(id);
  EXPECT_EQ(warnings, std::vector<std::string>{idFile().string() + " holds no computer id; a new one replaces it."});
  EXPECT_EQ(files::readFile(idFile()).substr(0, 6), *id);
  EXPECT_EQ(installIdOf(dir.path(), warn), id);
  EXPECT_EQ(warnings.size(), 1U);
}

TEST_F(Identity, AnIdThatCannotBeKeptGivesBareSlugs) {
  // The id folder is a file, so the id can neither be read nor stored.
  const auto blocker = dir.write("blocker", "x");
  const Env env = envOf({{"HOSTNAME", "Studio"}});
  EXPECT_EQ(historySlug(blocker, env, none(), warn), "studio");
  ASSERT_EQ(warnings.size(), 1U);
  // Only the start and end of the message are compared, because the text in the brackets is the
  // error's own wording.
  EXPECT_TRUE(warnings[0].starts_with("The computer id in " + (blocker / ID_FILE).string() + " could not be read or kept ("))
      << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); per-computer files carry the computer name alone.")) << warnings[0];
  EXPECT_EQ(storeSlug(blocker, env, none(), warn, {}), "studio");
}

TEST_F(Identity, AKeptSlugOutlivesAHostRename) {
  // The first call writes the slug file and later calls return what it holds, so a new host name
  // changes the history slug but not the store slug.
  const std::string first = store(envOf({{"HOSTNAME", "Studio"}}));
  const auto id = *installIdOf(dir.path(), warn);
  EXPECT_EQ(first, "studio-" + id);
  EXPECT_EQ(files::readFile(slugFile()), first + "\n");
  EXPECT_EQ(store(envOf({{"HOSTNAME", "Laptop"}})), first);
  EXPECT_EQ(history(envOf({{"HOSTNAME", "Laptop"}})), "laptop-" + id);
}

TEST_F(Identity, SlugFilesThatAreNotThisInstallationsAreReplaced) {
  const auto id = *installIdOf(dir.path(), warn);
  const Env env = envOf({{"HOSTNAME", "Studio"}});
  // Each content breaks one rule: a foreign id at the end, 58 + 1 + 6 = 65 characters where 64 are
  // allowed, and a capital letter. All three are overwritten without a warning.
  for (const std::string& content : {std::string("studio-000000\n"), std::string(58, 'a') + "-" + id + "\n",
                                     "Studio-" + id + "\n"}) {
    dir.write(STORE_SLUG_FILE, content);
    EXPECT_EQ(store(env), "studio-" + id) << content;
    EXPECT_EQ(files::readFile(slugFile()), "studio-" + id + "\n") << content;
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Identity, CandidatesAreAdopted) {
  const auto id = *installIdOf(dir.path(), warn);
  const Env env = envOf({{"HOSTNAME", "Studio"}});
  using List = std::vector<std::pair<std::string, std::int64_t>>;
  struct Case {
    List candidates;
    std::string chosen;
  };
  // Among candidates that are valid slugs ending in this id the highest number wins, so 20 beats
  // 10 and the 30 with a foreign id is ignored. A tie goes to the first one listed. With no valid
  // candidate the slug is built from the host name.
  const Case cases[] = {
      {{{"old-" + id, 10}, {"new-" + id, 20}, {"other-77aa00", 30}}, "new-" + id},
      {{{"first-" + id, 20}, {"second-" + id, 20}}, "first-" + id},
      {{{"Upper-" + id, 30}}, "studio-" + id},
  };
  for (const auto& c : cases) {
    // A kept slug would be returned ahead of any candidate, so the file must go before each case.
    std::filesystem::remove(slugFile());
    EXPECT_EQ(store(env, [&] { return c.candidates; }), c.chosen);
    EXPECT_EQ(files::readFile(slugFile()), c.chosen + "\n");
  }
  std::filesystem::remove(slugFile());
  // A listing that throws counts as an empty one.
  EXPECT_EQ(store(env, []() -> List { throw std::runtime_error("no listing"); }), "studio-" + id);
}

TEST(ThisComputerLookup, AHungLookupCostsTheWaitAndCountsAsNothing) {
  EXPECT_EQ(boundedCall([] { return std::optional<std::string>("quick"); }), "quick");
  EXPECT_EQ(boundedCall([]() -> std::optional<std::string> { throw std::runtime_error("x"); }), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  // The lookup sleeps for 2600 ms while the caller gives up after about 2000. The bounds below
  // show that the call waited its full time but did not wait for the sleeper.
  const auto late = boundedCall([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    return std::optional<std::string>("late");
  });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(late, std::nullopt);
  EXPECT_GE(ms, 1990);
  EXPECT_LT(ms, 2500);
}

TEST(ThisComputerRace, RacingProcessesEndWithOneId) {
  testing::TempDir dir;
  const auto ids = dir / "ids";
  std::filesystem::create_directories(ids);
  std::vector<pid_t> children;
  // Forked processes are used because threads would share one process number and one set of
  // in-process state, and so would not test the race on the file.
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A failed expectation in a child would not reach the parent, so the child reports through a
    // file named after its process number. It then leaves by _exit, without returning to the test
    // runner or running destructors.
    if (pid == 0) {
      const auto id = installIdOf(dir / "home", [](const std::string&) {});
      files::writeFileDurably(ids / std::to_string(::getpid()), id.value_or("none"));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // The reports are complete only once every child has ended.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  const auto mine = installIdOf(dir / "home", [](const std::string&) {});
  ASSERT_TRUE(mine);
  // A child without an id wrote "none" and fails the comparison. The count catches a child that
  // died before it could report.
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ids)) {
    EXPECT_EQ(files::readFile(entry.path()), *mine);
    ++seen;
  }
  EXPECT_EQ(seen, 4);
}

}  // namespace
}  // namespace vesperline::ThisComputer
