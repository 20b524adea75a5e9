// Seeding a lost working copy, the sibling copy of a replaced published file, copying a
// copied config's kept rows, the temporary copies and the tombstone scrub.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "store/PlanArchive.h"
#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"
#include "support/text/Utf8.h"

namespace vesperline::store::shared {
namespace {

using testing::queryText;
using testing::record;
using testing::metaOf;
using testing::putRow;
using testing::SharedRig;
using testing::sortedIds;
using testing::touchLater;

Row fetch(const std::string& site) {
  return {{"source", std::string("7timer")}, {"latitude", 1.5},         {"longitude", 2.5},
          {"site_key", site},                {"columns_json", std::string("[]")}, {"hash", std::string("h")},
          {"nights_json", std::string("[]")}};
}

void putFetch(SharedStore& store, const std::string& id, const std::string& site = "site") {
  store.write(false, std::nullopt, [&](SharedStore::Tx& tx) { tx.put("forecast_fetch", id, fetch(site)); });
}

// A tombstone for the id, as another build's delete arrives.
void deleteFetch(SharedStore& store, const std::string& id) {
  store.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
    auto row = tx.header(id, true);
    for (auto& v : fetch("x")) row.push_back(v);
    tx.putRaw("forecast_fetch", row);
  });
}

TEST(Seeding, FromTheSlugsThisInstallUsedAndOnlyFromItsOwnWriter) {
  SharedRig rig;
  testing::TempDir oldHome;
  // The install once wrote under "old-3f0a1b": a working copy of another store here still
  // says so, and this store's file of that name is in the data folder.
  putRow(*rig.storeAt(rig.home.path(), "old-3f0a1b", std::nullopt, "Zz-9"), "elsewhere");
  auto old = rig.storeAt(oldHome.path(), "old-3f0a1b");
  putRow(*old, "r1");
  ASSERT_EQ(old->publish(), PublishOutcome::PUBLISHED);

  struct Case {
    std::string name;
    std::optional<std::string> installId;
    std::vector<std::string> rows;
  };
  for (const auto& c : std::vector<Case>{{"install id", "3f0a1b", {"r1"}}, {"no install id", std::nullopt, {}}}) {
    SCOPED_TRACE(c.name);
    auto store = rig.storeAt(rig.home.path(), "new-3f0a1b", c.installId);
    EXPECT_EQ(sortedIds(store->ownLive("overhead_record")), c.rows);
    EXPECT_EQ(store->seedNow(), !c.rows.empty());
    std::filesystem::remove_all(store->localFolder());
  }

  // A file under this computer's name that another writer wrote starts nothing.
  auto store = rig.storeAt(rig.home.path(), "new-3f0a1b");
  std::filesystem::copy_file(old->publishedFile(), store->publishedFileOf("new-3f0a1b"));
  EXPECT_FALSE(store->seedFrom("new-3f0a1b"));
  EXPECT_FALSE(std::filesystem::exists(store->workingFile()));
  EXPECT_FALSE(std::filesystem::exists(store->localFolder() / ".config.seed"));
}

// One computer (pc-a) and the places a config's folder is moved or copied to: each run is
// a registry of its own, as a new process has, publishing at its end. How long ago each
// place's folder was made is pinned: just now, unless `ages` says otherwise (none: its file
// system keeps no birth time).
struct Places {
  testing::TempDir home;
  testing::TempDir root;
  // 2025-01-01T00:00:00Z: rows are stamped by their clock, past the clock floor.
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>(1'735'689'600'000);
  std::map<std::string, std::optional<std::int64_t>> ages;
  std::function<StoreKey(const std::filesystem::path&)> keyOf = [](const std::filesystem::path& d) {
    return StoreKey(d, "Ab-1", "night", true);
  };

  struct Ran {
    std::vector<std::string> rows;  // this computer's rows there after the run
    std::vector<SharedStores::PublishReport> reports;
    std::vector<std::string> lines;
  };

  std::filesystem::path at(const std::string& place) const { return root.path() / place; }
  StoreOptions options() const {
    return StoreOptions{.clock = clock, .folderAgeMs = [ages = ages](const std::filesystem::path& folder) {
                          const auto age = ages.find(folder.filename().string());
                          return age == ages.end() ? std::optional<std::int64_t>(0) : age->second;
                        }};
  }
  // This computer's store of the place as a run killed before its publish writes it.
  std::unique_ptr<SharedStore> store(const std::string& place) const {
    return std::make_unique<SharedStore>(keyOf(at(place)), "config", StoreComputer("pc-a", "PC"), home.path(),
                                         options());
  }
  std::filesystem::path workingCopy(const std::string& place) const { return store(place)->workingFile(); }
  std::filesystem::path published(const std::string& place) const { return store(place)->publishedFile(); }

  Ran run(const std::string& place, const std::vector<std::string>& writes = {}) {
    std::filesystem::create_directories(at(place));
    SharedStores one{SharedStores::Options{.home = [&] { return home.path(); },
                                           .computer = [] { return StoreComputer("pc-a", "PC"); },
                                           .installExitHook = [](std::function<void()>) {},
                                           .exitTask = {},
                                           .storeOptions = options()}};
    one.configure(true);
    Ran ran;
    one.runLines = [&](const std::string& line) { ran.lines.push_back(line); };
    auto store = one.of(keyOf(at(place)), "config");
    for (const auto& id : writes) putRow(*store, id);
    ran.reports = *one.publishDirtyNow();
    ran.rows = sortedIds(store->ownLive("overhead_record"));
    // What a result file keeps of a line is all of it.
    for (const auto& line : ran.lines) EXPECT_LE(text::utf16Units(line), SharedStores::RESULT_LINE_UNITS) << line;
    later(1000);
    return ran;
  }
  void later(std::int64_t ms) { clock->set(clock->now().epochSecond * 1000 + clock->now().nano / 1'000'000 + ms); }
  void unpublished(const std::string& place, const std::string& id, const std::string& payload = "{}") {
    putRow(*store(place), id, payload);
  }
  void move(const std::string& from, const std::string& to) { std::filesystem::rename(at(from), at(to)); }
  // Moves the folder to another file system, as a move across file systems does it: a copy
  // of it all, and the folder removed. Nothing of the folder itself goes with it.
  void moveAcross(const std::string& from, const std::string& to) {
    std::filesystem::copy(at(from), at(to), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(at(from));
  }
  // Copies the folder, with or without its published files.
  void copy(const std::string& from, const std::string& to, bool withItsFiles = true) {
    std::filesystem::create_directories(at(to));
    if (withItsFiles) {
      std::filesystem::copy(at(from) / ".vesperline", at(to) / ".vesperline", std::filesystem::copy_options::recursive);
    }
  }
  // This computer's published file cut short, as a partial sync leaves it: to half, or to
  // that many bytes.
  void cut(const std::string& place, std::optional<std::size_t> bytes = std::nullopt) {
    const std::string whole = files::readFile(published(place));
    files::writeFileDurably(published(place), whole.substr(0, bytes.value_or(whole.size() / 2)));
  }
  // The working copy as an earlier build left it, which recorded no path of its folder, nor
  // the first page of its last publish.
  void asAnEarlierBuildLeftIt(const std::string& place) const {
    testing::execSql(workingCopy(place), "DELETE FROM store_meta WHERE key IN ('data_folder_path', 'published_page')");
  }
};

// The line as it names working copies: by their paths where that fits in what a result
// file keeps of a line, else by their folders' names.
std::string fit(
    const std::function<std::string(const std::function<std::string(const std::filesystem::path&)>&)>& line) {
  const std::string whole = line([](const std::filesystem::path& file) { return file.string(); });
  if (text::utf16Units(whole) <= SharedStores::RESULT_LINE_UNITS) return whole;
  return line([](const std::filesystem::path& file) { return file.parent_path().filename().string(); });
}

// The run's line that it took in none of the working copies of `places` (by their
// folders' names), of which those of `untold` cannot be told gone or not.
std::string tookInNone(const Places& p, std::vector<std::string> places, const std::string& cause,
                       std::vector<std::string> untold = {}) {
  std::sort(places.begin(), places.end(), [&](const std::string& a, const std::string& b) {
    return p.workingCopy(a).parent_path().filename() < p.workingCopy(b).parent_path().filename();
  });
  return fit([&](const auto& name) {
    std::string list;
    for (const auto& place : places) {
      list += (list.empty() ? "" : ", ") + name(p.workingCopy(place));
      if (std::find(untold.begin(), untold.end(), place) != untold.end()) {
        list += " (whether its folder is gone cannot be told)";
      }
    }
    return "Shared store: the config store of night (store Ab-1) took in no rows of this computer's working " +
           std::string(places.size() == 1 ? "copy " : "copies ") + list + ", kept for other folders: " + cause +
           " to say which it came from.";
  });
}
constexpr const char* NO_FILE = "its folder brought no published file of this computer";
constexpr const char* UNREADABLE_FILE = "this computer's published file in its folder cannot be read";

// What a run says it took in from the working copy kept for `from`.
std::string tookIn(const Places& p, const std::string& from, std::size_t rows, bool started) {
  return (started ? "this computer's new working copy of it took in " : "this computer's working copy of it took in ") +
         std::to_string(rows) + (rows == 1 ? " row" : " rows") + (started ? " its published file lacked," : "") +
         " from this computer's working copy " + p.workingCopy(from).string() + ", kept for the folder it came from";
}

// Killed while it copies or checks this computer's published file, or once it has taken in
// the working copy this computer keeps of the store for the folder it came from: no
// working copy appears, and the next start takes everything in again.
TEST(Seeding, ASeedKilledBeforeItsMoveIsReplacedByTheNextAttempt) {
  Places p;
  p.run("a", {"r1"});
  p.unpublished("a", "elsewhere");
  p.copy("a", "here");
  for (const char* step : {"seed copied", "seed checked", "start taken in"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(p.store("here")->localFolder());
    const pid_t child = ::fork();
    if (child == 0) {
      auto dying = p.store("here");
      dying->peerStepHook = [&](const std::string& at) {
        if (at == step) ::raise(SIGKILL);
      };
      dying->seedNow();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(p.workingCopy("here")));
    auto again = p.store("here");
    EXPECT_EQ(sortedIds(again->ownLive("overhead_record")), (std::vector<std::string>{"elsewhere", "r1"}));
    EXPECT_FALSE(std::filesystem::exists(again->localFolder() / ".config.seed"));
  }
}

// This computer keeps working copies of the store for other folders: the config's folder
// was moved or copied (with or without its published files, or back to where it was, or to
// another file system) while this computer's published file lacked rows (a run killed
// before its publish, a file cut short by a partial sync). The first run at the place the
// folder is now takes in, once, the rows of the working copy kept for this very folder
// where it stood before (moved), of the one that published the files the folder brought
// (moved or copied), and, where neither is known, of the one whose folder is gone (moved
// to another file system), publishes them and says so; never the rows of another working
// copy of the same store id (a sibling copy of the same original, the original of a copy
// of a copy), nor of one of another computer or store, nor of a store keyed by its
// config's name (the same name in another folder is another store). A copy holds what its
// original held when it was made (by each row's clock, give or take five minutes). Where
// nothing says where the folder came from, nothing is taken in, and the run says which
// working copies it may have come from, and of which it cannot tell whether their folders
// are gone.
TEST(Seeding, AWorkingCopyTakesInTheRowsOfThePlaceItsFolderCameFromAndOnlyThose) {
  const auto byName = [](const std::filesystem::path& d) { return StoreKey(d, "night", "night", false); };
  const auto statedAsName = [](const std::filesystem::path& d) { return StoreKey(d, "night", "night", true); };
  struct Case {
    std::string name;
    std::function<void(Places&)> before;  // leaves the folder at `at`
    std::vector<std::string> rows;        // this computer's rows there after its first run
    std::optional<std::string> from;      // the place whose working copy it takes in
    std::size_t taken = 0;
    bool started = true;  // a new working copy takes it in (else the one kept there)
    // What the run says besides its publish (none: nothing): that it took in none of
    // them, or what else.
    std::function<std::vector<std::string>(const Places&)> says;
    std::string at = "here";
  };
  const auto publishedAndNot = [](Places& p) {
    p.run("a", {"published"});
    p.unpublished("a", "unpublished");
  };
  // A copy of the folder, planned and deleted since: its working copy is one of a folder
  // that is gone, and holds a row no file has.
  const auto aCopyUsedAndDeleted = [](Places& p) {
    p.copy("a", "left");
    p.run("left", {"left's"});
    p.unpublished("left", "left's unpublished");
    std::filesystem::remove_all(p.at("left"));
  };
  const std::string big(20000, 'x');
  const auto says = [](std::vector<std::string> places, const char* cause, std::vector<std::string> untold = {}) {
    return [=](const Places& p) { return std::vector<std::string>{tookInNone(p, places, cause, untold)}; };
  };
  const std::vector<Case> cases = {
      {"moved with its published files",
       [&](Places& p) {
         publishedAndNot(p);
         p.move("a", "here");
       },
       {"published", "unpublished"},
       "a",
       1},
      {"copied with its published files",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here");
       },
       {"published", "unpublished"},
       "a",
       1},
      {"moved without them",
       [&](Places& p) {
         publishedAndNot(p);
         p.move("a", "here");
         std::filesystem::remove_all(p.at("here") / ".vesperline");
       },
       {"published", "unpublished"},
       "a",
       2},
      {"copied without them",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here", false);
       },
       {},
       std::nullopt,
       0,
       true,
       says({"a"}, NO_FILE)},
      {"another computer's working copy",
       [&](Places& p) {
         publishedAndNot(p);
         testing::setMeta(p.workingCopy("a"), "computer_slug", "pc-z");
         p.copy("a", "here");
       },
       {"published"}},
      {"another store's working copy",
       [&](Places& p) {
         publishedAndNot(p);
         testing::setMeta(p.workingCopy("a"), "store_id", "Ab-2");
         p.copy("a", "here");
       },
       {"published"}},
      {"a retired working copy",
       [&](Places& p) {
         publishedAndNot(p);
         files::writeFileDurably(p.workingCopy("a").parent_path() / "retired-into", "");
         p.copy("a", "here");
       },
       {"published"}},
      {"a store keyed by its config's name",
       [&](Places& p) {
         p.keyOf = byName;
         publishedAndNot(p);
         p.copy("a", "here");
       },
       {"published"}},
      {"keyed so before, now stating that name as its id",
       [&](Places& p) {
         p.keyOf = byName;
         publishedAndNot(p);
         p.copy("a", "here");
         p.keyOf = statedAsName;
       },
       {"published"}},
      {"stating its own name as its id",
       [&](Places& p) {
         p.keyOf = statedAsName;
         publishedAndNot(p);
         p.move("a", "here");
       },
       {"published", "unpublished"},
       "a",
       1},
      {"moved back after a run there was killed before its publish",
       [&](Places& p) {
         p.run("a", {"p1"});
         p.move("a", "b");
         p.run("b", {"p2"});
         p.unpublished("b", "p3");
         p.move("b", "a");
       },
       {"p1", "p2", "p3"},
       "b",
       2,
       false,
       {},
       "a"},
      {"moved back before any run there published",
       [&](Places& p) {
         p.run("a", {"p1"});
         p.move("a", "b");
         p.unpublished("b", "p2");
         p.move("b", "a");
       },
       {"p1", "p2"},
       "b",
       1,
       false,
       {},
       "a"},
      {"moved back after its published file was cut short there",
       [&](Places& p) {
         p.run("a", {"p1"});
         p.move("a", "b");
         p.run("b", {"p2"});
         p.run("b", {"p3"});
         p.cut("b");
         p.move("b", "a");
       },
       {"p1", "p2", "p3"},
       "b",
       2,
       false,
       {},
       "a"},
      {"copied, then the original published what the copy's file lacked",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here");
         p.run("a");
       },
       {"published", "unpublished"},
       "a",
       1},
      {"copied twice from one original",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "sibling");
         p.run("sibling", {"sibling's"});
         p.copy("a", "here");
       },
       {"published", "unpublished"},
       "a",
       1},
      {"a copy of a copy",
       [&](Places& p) {
         p.run("a", {"original's"});
         p.copy("a", "first");
         p.run("first", {"first's"});
         p.unpublished("first", "first's unpublished");
         p.unpublished("a", "original's later");
         p.copy("first", "here");
       },
       {"first's", "first's unpublished", "original's"},
       "first",
       1},
      {"its published file cut short when it was copied",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here");
         p.cut("here");
       },
       {"published", "unpublished"},
       "a",
       2},
      {"copied twice without its published files",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "sibling", false);
         p.run("sibling", {"sibling's"});
         p.copy("a", "here", false);
       },
       {},
       std::nullopt,
       0,
       true,
       says({"a", "sibling"}, NO_FILE)},
      // A copy is made, and time passes before its first run.
      {"copied, then planned in the original before the copy's first run",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here");
         p.ages["here"] = 10 * 60'000;
         p.later(4 * 60'000);
         p.unpublished("a", "four minutes after the copy");
         p.later(6 * 60'000);
         p.unpublished("a", "ten minutes after the copy");
       },
       {"four minutes after the copy", "published", "unpublished"},
       "a",
       2},
      {"copied where the file system keeps no birth time",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "here");
         p.ages["here"] = std::nullopt;
         p.later(10 * 60'000);
         p.unpublished("a", "ten minutes after the copy");
       },
       {"published", "ten minutes after the copy", "unpublished"},
       "a",
       2,
       true,
       [](const Places& p) {
         return std::vector<std::string>{fit([&](const auto& name) {
           return "Shared store: the config store of night (store Ab-1) took in this computer's working copy " +
                  name(p.workingCopy("a")) +
                  ", kept for the folder it was copied from, as it is now: when this folder was made cannot be "
                  "told, so what was written there since came in too.";
         })};
       }},
      // Moved to another file system: the folder itself is another; the place it left is gone.
      {"moved to another file system with its published files",
       [&](Places& p) {
         publishedAndNot(p);
         p.run("a", {"published later"});
         p.unpublished("a", "unpublished later");
         p.moveAcross("a", "here");
         p.later(60 * 60'000);  // a move across file systems can take a while
       },
       {"published", "published later", "unpublished", "unpublished later"},
       "a",
       1},
      {"moved to another file system with its published file cut to one page",
       [&](Places& p) {
         publishedAndNot(p);
         aCopyUsedAndDeleted(p);
         p.unpublished("a", "large", big);  // its last publish had more pages than the left place's
         p.run("a");
         p.unpublished("a", "after its publish");
         p.moveAcross("a", "here");
         p.cut("here", 5000);
       },
       {"after its publish", "large", "published", "unpublished"},
       "a",
       4},
      {"moved to another file system with its published file cut below one page",
       [&](Places& p) {
         publishedAndNot(p);
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {"published", "unpublished"},
       "a",
       2},
      {"moved to another file system without its published files",
       [&](Places& p) {
         publishedAndNot(p);
         p.moveAcross("a", "here");
         std::filesystem::remove_all(p.at("here") / ".vesperline");
       },
       {"published", "unpublished"},
       "a",
       2},
      {"moved to another file system and back with its published file cut there",
       [&](Places& p) {
         p.run("a", {"p1"});
         p.moveAcross("a", "b");
         p.run("b", {"p2"});
         p.unpublished("b", "p3");
         p.moveAcross("b", "a");
         p.cut("a", 1000);
       },
       {"p1", "p2", "p3"},
       "b",
       2,
       false,
       {},
       "a"},
      {"moved to another file system, beside a copy of it that was deleted",
       [&](Places& p) {
         publishedAndNot(p);
         aCopyUsedAndDeleted(p);
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {},
       std::nullopt,
       0,
       true,
       says({"a", "left"}, UNREADABLE_FILE)},
      {"moved to another file system, beside a gone place whose working copy a later place took in",
       [&](Places& p) {
         p.run("left", {"left's"});
         p.unpublished("left", "left's unpublished");
         p.move("left", "a");
         p.run("a", {"published"});
         p.unpublished("a", "unpublished");
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {"left's", "left's unpublished", "published", "unpublished"},
       "a",
       4},
      {"moved to another file system, beside a copy whose original still stands",
       [&](Places& p) {
         publishedAndNot(p);
         p.copy("a", "sibling");
         p.run("sibling", {"sibling's"});
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {"published", "unpublished"},
       "a",
       2},
      {"moved to another file system while its other kinds' files name the place",
       [&](Places& p) {
         publishedAndNot(p);
         aCopyUsedAndDeleted(p);
         {
           SharedStore plans(p.keyOf(p.at("a")), "plans", StoreComputer("pc-a", "PC"), p.home.path(), p.options());
           const std::string packed = PlanArchive::gzip("plan");
           plans.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
             tx.put(PlanArchive::TABLE, hash::sha256Hex("plan"),
                    Row{{"kind", std::string(PlanArchive::KIND_VESPERLINE_PLAN)},
                        {"exported_utc", std::int64_t{1}},
                        {"file_name", std::string("plan.json")},
                        {"size_bytes", std::int64_t{4}},
                        {"plan_gz", Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
           });
           ASSERT_EQ(plans.publish(), PublishOutcome::PUBLISHED);
           // Only its file names the place: no working copy of it is there to take in.
           for (const char* side : {"", "-wal", "-shm"})
             files::deleteIfExists(files::withSuffix(plans.workingFile(), side));
         }
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {"published", "unpublished"},
       "a",
       2},
      // Working copies an earlier build left, which record no path of their folders.
      {"an earlier build's working copy, its folder moved within its file system",
       [&](Places& p) {
         publishedAndNot(p);
         p.asAnEarlierBuildLeftIt("a");
         p.move("a", "here");
         p.cut("here", 1000);
       },
       {"published", "unpublished"},
       "a",
       2},
      {"an earlier build's working copy, its folder moved to another file system",
       [&](Places& p) {
         publishedAndNot(p);
         p.asAnEarlierBuildLeftIt("a");
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {},
       std::nullopt,
       0,
       true,
       says({"a"}, UNREADABLE_FILE, {"a"})},
      {"moved to another file system, beside a gone place an earlier build kept",
       [&](Places& p) {
         publishedAndNot(p);
         aCopyUsedAndDeleted(p);
         p.asAnEarlierBuildLeftIt("left");
         p.moveAcross("a", "here");
         p.cut("here", 1000);
       },
       {},
       std::nullopt,
       0,
       true,
       says({"a", "left"}, UNREADABLE_FILE, {"left"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    c.before(p);
    if (::testing::Test::HasFatalFailure()) return;
    const auto ran = p.run(c.at);
    EXPECT_EQ(ran.rows, c.rows);
    EXPECT_EQ(ran.lines, c.says ? c.says(p) : std::vector<std::string>{});
    if (!c.from) {
      // (A file it cannot read is published anew, with what the working copy holds.)
      for (const auto& report : ran.reports) {
        EXPECT_EQ(report.republished.value_or("").find("took in"), std::string::npos) << *report.republished;
      }
      continue;
    }
    EXPECT_EQ(ran.reports.size(), 1u);
    if (ran.reports.size() != 1u) continue;  // the other cases still run
    EXPECT_EQ(ran.reports[0].outcome, PublishOutcome::PUBLISHED);
    EXPECT_EQ(ran.reports[0].republished, tookIn(p, *c.from, c.taken, c.started));
    EXPECT_EQ(testing::queryColumn(p.published(c.at), "SELECT id FROM overhead_record ORDER BY id"), c.rows);
    EXPECT_GT(std::stoll(metaOf(p.workingCopy(c.at), "generation")),
              std::stoll(metaOf(p.workingCopy(*c.from), "generation")));
    // Once: what the working copy it came from writes later is that place's own.
    if (std::filesystem::exists(p.at(*c.from))) p.unpublished(*c.from, "later there");
    const auto again = p.run(c.at);
    EXPECT_TRUE(again.reports.empty()) << ::testing::PrintToString(again.reports.size());
    EXPECT_EQ(again.rows, c.rows);
    EXPECT_TRUE(again.lines.empty()) << ::testing::PrintToString(again.lines);
  }
}

// The working copy kept for the place the folder came from is cut short, or fails its
// integrity check (a row id's bit flipped in its table): the take-in says so in the run's
// result, with its reason whole (the working copy named by its folder's name where its path
// would not leave room), and stays pending, also once the folder has moved on again (the
// working copy of the next place takes over what this one was still to take in); the
// first run after it is whole again takes its rows in.
TEST(Seeding, ADamagedWorkingCopyOfThePlaceItCameFromIsTakenInOnceItIsWholeAgain) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> damage;
    std::string problem;  // how the line's reason starts
  };
  const std::vector<Case> cases = {
      {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }, "SqliteError: "},
      {"a bit flipped in a row id",
       [](std::string bytes) {
         const auto at = bytes.find("unpublished");
         bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 0x02);
         return bytes;
       },
       "runtime_error: it failed its integrity check: "},
  };
  for (const auto& c : cases) {
    for (const bool started : {true, false}) {
      for (const bool movedOn : {false, true}) {
        SCOPED_TRACE(c.name + (started ? ", a new working copy" : ", the working copy kept there") +
                     (movedOn ? ", the folder moved on" : ""));
        Places p;
        p.run("a", {"published"});
        if (!started) p.run("here");
        p.unpublished("a", "unpublished");
        // The folder moves back and forth: at `here` the folder came from `a` either way.
        if (started) {
          p.copy("a", "here");
        } else {
          std::filesystem::remove_all(p.at("here"));
          p.copy("a", "here");
        }
        const auto old = p.workingCopy("a");
        const std::string whole = files::readFile(old);
        files::writeFileDurably(old, c.damage(whole));
        const auto first = p.run("here");
        EXPECT_EQ(first.rows, std::vector<std::string>{"published"});
        const auto saysPending = [&](const Places::Ran& ran) {
          ASSERT_EQ(ran.lines.size(), 1u) << ::testing::PrintToString(ran.lines);
          const std::string& said = ran.lines.front();
          const std::string before =
              "Shared store: the config store of night (store Ab-1) has not taken in the rows "
              "of this computer's working copy ";
          const std::string after = ", kept for the folder it came from \u2014 " + c.problem;
          const std::string folder = old.parent_path().filename().string();
          const bool byPath = said.starts_with(before + old.string() + after);
          const bool byFolder = said.starts_with(before + folder + after);
          EXPECT_TRUE(byPath || byFolder) << said;
          EXPECT_TRUE(said.ends_with("; tried again on the next run.")) << said;
          // By its folder's name only where its path would not have left room.
          if (byFolder) {
            EXPECT_GT(text::utf16Units(before + old.string() + said.substr(before.size() + folder.size())),
                      SharedStores::RESULT_LINE_UNITS);
          }
        };
        saysPending(first);
        EXPECT_EQ(metaOf(p.workingCopy("here"), "take_in_pending"), old.parent_path().filename().string());
        // Still damaged: said again.
        std::string at = "here";
        if (movedOn) {
          p.move("here", "there");
          at = "there";
        }
        const auto still = p.run(at);
        saysPending(still);
        EXPECT_EQ(metaOf(p.workingCopy(at), "take_in_pending"), old.parent_path().filename().string());

        files::writeFileDurably(old, whole);
        const auto second = p.run(at);
        EXPECT_EQ(second.rows, (std::vector<std::string>{"published", "unpublished"}));
        EXPECT_TRUE(second.lines.empty()) << ::testing::PrintToString(second.lines);
        EXPECT_EQ(second.reports.size(), 1u);
        for (const auto& report : second.reports) EXPECT_EQ(report.republished, tookIn(p, "a", 1, false));
        EXPECT_EQ(metaOf(p.workingCopy(at), "take_in_pending"), "");
        EXPECT_TRUE(p.run(at).reports.empty());
      }
    }
  }
}

// This computer (pc-a) and another installation of it publishing under the same name
// from a home of its own.
struct Twins {
  SharedRig rig;
  testing::TempDir twinHome;
  std::unique_ptr<SharedStore> a = rig.store("pc-a");
  std::unique_ptr<SharedStore> twin = rig.storeAt(twinHome.path(), "pc-a");
  int copies = 0;

  // a publishes, then the twin publishes over a's file.
  Twins() {
    putRow(*twin, "twin's");
    putRow(*a, "mine");
    EXPECT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(twin->publish(), PublishOutcome::PUBLISHED);
    touchLater(a->publishedFile());
    count(*a);
  }
  void count(SharedStore& store) {
    store.copyPeerFile = testing::countingCopy(copies);
  }
};

TEST(Sibling, AReplacedPublishedFileIsReadAsASiblingUntilThisComputerPublishes) {
  Twins t;
  EXPECT_EQ(sortedIds(t.a->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
  const auto sibling = t.a->siblingFile();
  EXPECT_EQ(sibling.filename(), "own-published.config.db");
  EXPECT_EQ(SharedStore::readStamp(SharedStore::stampFileOf(sibling)), mirror::stampOf(t.a->publishedFile()));
  EXPECT_EQ(t.copies, 1);
  // Unchanged: nothing is copied again and the same copy serves.
  ASSERT_TRUE(t.a->refreshSibling());
  EXPECT_EQ(t.a->refreshSibling()->file, sibling);
  EXPECT_EQ(t.copies, 1);

  // The published file missing for a moment: the sibling in memory serves, nothing changes.
  const auto aside = t.rig.data.path() / "aside.db";
  std::filesystem::rename(t.a->publishedFile(), aside);
  ASSERT_TRUE(t.a->refreshSibling());
  EXPECT_TRUE(std::filesystem::exists(sibling));
  std::filesystem::rename(aside, t.a->publishedFile());

  // A new process with an unreadable stamp file checks the sibling on disk, then takes it anew.
  files::writeFileDurably(SharedStore::stampFileOf(sibling), "12:x");
  auto restarted = t.rig.store("pc-a");
  t.count(*restarted);
  EXPECT_EQ(sortedIds(restarted->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
  EXPECT_EQ(t.copies, 2);

  // Publishing takes the twin's rows in and drops the sibling.
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_FALSE(std::filesystem::exists(sibling));
  EXPECT_FALSE(std::filesystem::exists(SharedStore::stampFileOf(sibling)));
  EXPECT_EQ(t.a->refreshSibling(), std::nullopt);
  EXPECT_EQ(sortedIds(t.a->ownLive("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
}

TEST(Sibling, ATakeKilledAtAnyStepLeavesTheSiblingWholeOrAbsent) {
  Twins t;
  ASSERT_TRUE(t.a->refreshSibling());
  testing::TempDir thirdHome;
  auto third = t.rig.storeAt(thirdHome.path(), "pc-a");
  putRow(*third, "third's");
  ASSERT_EQ(third->publish(), PublishOutcome::PUBLISHED);
  for (const char* step : {"sibling copied", "sibling checked"}) {
    SCOPED_TRACE(step);
    const pid_t child = ::fork();
    if (child == 0) {
      auto dying = t.rig.store("pc-a");
      dying->peerStepHook = [&](const std::string& at) {
        if (at == step) ::raise(SIGKILL);
      };
      dying->refreshSibling();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(queryText(t.a->siblingFile(), "PRAGMA quick_check"), "ok");
  }
  auto restarted = t.rig.store("pc-a");
  EXPECT_EQ(sortedIds(restarted->live("overhead_record")), (std::vector<std::string>{"mine", "third's", "twin's"}));
}

TEST(Sibling, AFileThatIsNotItsOwnOrCannotBeCopiedKeepsTheLastSibling) {
  Twins t;
  testing::WarningCapture warnings;
  ASSERT_TRUE(t.a->refreshSibling());
  const auto published = t.a->publishedFile();

  // Rewritten under this name by another writer.
  const auto scratch = t.twinHome.path() / "scratch.db";
  std::filesystem::copy_file(published, scratch);
  testing::setMeta(scratch, "computer_slug", "pc-z");
  std::filesystem::rename(scratch, published);
  touchLater(published);
  auto kept = t.a->refreshSibling();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->file, t.a->siblingFile());
  EXPECT_EQ(sortedIds(t.a->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));

  // Copying fails with an error.
  touchLater(published);
  t.a->copyPeerFile = [](const std::filesystem::path&, const std::filesystem::path&) {
    throw std::runtime_error("the share went away");
  };
  EXPECT_TRUE(t.a->refreshSibling());

  // Each refresh tries the changed file again; each distinct text reaches the log once.
  const auto texts = warnings.texts();
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()),
            (std::set<std::string>{
                "shared store: this computer's own published file " + published.string() +
                    " does not read as its own (unreadable (computer pc-z)); left out",
                "shared store: could not read this computer's own published file of " + t.a->key().text() +
                    " as another working copy left it: runtime_error: the share went away"}));
  for (const auto& entry : std::filesystem::directory_iterator(t.a->localFolder())) {
    EXPECT_FALSE(files::ReplaceNames::parseAnyTemp(entry.path().filename().string())) << entry.path();  // no copy left
  }
}

TEST(CopyKeptRows, TakesTheSourcesLiveKeptRowsAndKeepsItsOwn) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  putFetch(*source, "A");
  putFetch(*source, "B");
  putFetch(*source, "gone");
  deleteFetch(*source, "gone");
  putRow(*source, "not kept");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  putFetch(*copy, "B", "mine");

  copy->copyKeptRows(*source);
  const auto theirs = source->live("forecast_fetch");
  const auto rows = copy->ownLive("forecast_fetch");
  ASSERT_EQ(sortedIds(rows), (std::vector<std::string>{"A", "B"}));
  for (const auto& r : rows) {
    if (r.id == "B") {
      EXPECT_EQ(r.string("site_key"), std::optional<std::string>("mine"));
      continue;
    }
    const auto from = std::find_if(theirs.begin(), theirs.end(), [](const MergedRow& m) { return m.id == "A"; });
    EXPECT_EQ(r.origin, from->origin);
    EXPECT_EQ(r.hlc, from->hlc);
    EXPECT_FALSE(r.deleted);
  }
  EXPECT_TRUE(copy->ownLive("overhead_record").empty());
}

TEST(CopyKeptRows, NothingLiveWritesNothingAndAnotherKindIsRefused) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  putRow(*source, "not kept");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  copy->copyKeptRows(*source);
  EXPECT_FALSE(std::filesystem::exists(copy->workingFile()));
  auto plans = rig.store("pc-a", "plans");
  try {
    copy->copyKeptRows(*plans);
    ADD_FAILURE() << "took a plans store";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "a plans store copied into a config store");
  }
}

// A deletion made here after the source's version must keep winning: writing the older
// live row over the tombstone would bring the row back everywhere.
TEST(CopyKeptRows, ANewerTombstoneHereStaysDeleted) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  constexpr std::int64_t NOW_MS = 1'700'000'000'000;
  rig.clock->set(NOW_MS);
  putFetch(*copy, "old-delete");
  deleteFetch(*copy, "old-delete");
  rig.clock->set(NOW_MS + 10'000);
  putFetch(*source, "old-delete");
  putFetch(*source, "new-delete");
  rig.clock->set(NOW_MS + 20'000);
  deleteFetch(*copy, "new-delete");
  copy->copyKeptRows(*source);
  EXPECT_EQ(sortedIds(copy->ownLive("forecast_fetch")), std::vector<std::string>{"old-delete"});
}

TEST(CopyKeptRows, AConfigCopiedBesideItsOriginalStartsWithTheKeptRows) {
  SharedRig rig;
  SharedStores registry{SharedStores::Options{.home = [&] { return rig.home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC pc-a"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  const auto day = rig.data.write("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  auto original = registry.forConfig(day, "config");
  ASSERT_NE(original, nullptr);
  putFetch(*original, "fetched");
  putRow(*original, "not kept");
  const auto night = rig.data.write("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  auto copied = registry.forConfig(night, "config");
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied->key().storeId(), "Ab-1");
  EXPECT_EQ(sortedIds(copied->ownLive("forecast_fetch")), std::vector<std::string>{"fetched"});
  EXPECT_TRUE(copied->ownLive("overhead_record").empty());
}

// How long ago a folder was made is read off its own file system (its birth time against
// the birth of a file made there now), never this computer's clock: a folder just made is
// moments old, also with a published folder made in it since; a missing one cannot tell.
TEST(Seeding, AFoldersAgeIsToldByItsOwnFileSystem) {
  testing::TempDir root;
  const auto folder = root.path() / "made";
  std::filesystem::create_directories(folder / ".vesperline" / "Ab-1");
  for (const auto& inside : {folder / ".vesperline" / "Ab-1", folder / "none"}) {
    SCOPED_TRACE(inside.string());
    const auto age = SharedStore::folderAgeOf(folder, inside);
    ASSERT_TRUE(age);
    EXPECT_GE(*age, 0);
    EXPECT_LT(*age, 60'000);
  }
  EXPECT_EQ(SharedStore::folderAgeOf(root.path() / "missing", root.path() / "missing"), std::nullopt);
  // The probe leaves nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(TemporaryCopies, AMissingFileGivesNoneAndABusyOneTheExactFailure) {
  SharedRig rig;
  testing::WarningCapture warnings;
  auto store = rig.store();
  const auto missing = rig.data.path() / "missing.db";
  EXPECT_EQ(store->copyOut(missing), std::nullopt);
  bool ran = false;
  EXPECT_FALSE(store->withCopyOf(missing, [&](const std::filesystem::path&) { ran = true; }));
  EXPECT_FALSE(ran);
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_TRUE(warnings.texts()[0].starts_with("shared store: could not read a copy of " + missing.string() + ": "))
      << warnings.texts()[0];

  const auto present = rig.data.write("present.db", "bytes");
  store->copyOwnPublished = [](const std::filesystem::path& from, const std::filesystem::path&) {
    throw std::filesystem::filesystem_error("locked", from, std::make_error_code(std::errc::permission_denied));
  };
  try {
    store->copyOut(present);
    ADD_FAILURE() << "copied a locked file";
  } catch (const PublishedBusy& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("could not copy " + present.string() + " now: ")) << e.what();
  }
  // The operation's own failure is warned too; the copy it read is gone either way.
  EXPECT_FALSE(store->withCopyOf(present, [](const std::filesystem::path&) { throw std::runtime_error("no"); }));
  EXPECT_TRUE(store->withCopyOf(present, [](const std::filesystem::path& copy) {
    EXPECT_EQ(files::readFile(copy), "bytes");
  }));
  for (const auto& entry : std::filesystem::directory_iterator(store->localFolder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".copy-")) << entry.path();
  }
}

TEST(Scrub, TheFirstWriteOfAProcessEmptiesTombstonePayloadsOnce) {
  SharedRig rig;
  auto store = rig.store("pc-a", "plans");
  auto exportRow = [](const std::string& id, bool deleted) {
    return "INSERT INTO plan_export (id, origin, updated_hlc, deleted, kind, exported_utc, file_name, "
           "size_bytes, plan_gz) VALUES ('" +
           id + "', 'pc-z', 1, " + (deleted ? "1" : "0") + ", 'copied', 0, 'f', 3, x'010203')";
  };
  ASSERT_TRUE(store->isWritable());
  testing::execSql(store->workingFile(), exportRow("dead", true));
  testing::execSql(store->workingFile(), exportRow("alive", false));
  const auto generation = metaOf(store->workingFile(), "generation");

  auto fresh = rig.store("pc-a", "plans");  // a new process's store object
  fresh->write(false, std::nullopt, [](SharedStore::Tx&) {});
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT length(plan_gz) FROM plan_export WHERE id = 'dead'"), "0");
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT hex(plan_gz) FROM plan_export WHERE id = 'alive'"), "010203");
  EXPECT_EQ(metaOf(fresh->workingFile(), "generation"), generation);

  testing::execSql(fresh->workingFile(), exportRow("later", true));
  fresh->write(false, std::nullopt, [](SharedStore::Tx&) {});
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT length(plan_gz) FROM plan_export WHERE id = 'later'"), "3");
}

}  // namespace
}  // namespace vesperline::store::shared
