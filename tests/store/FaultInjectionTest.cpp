// Every SQLite step of a mirror write and of a mirror import fails in turn (busy, I/O
// error, full disk, corruption; once or for good). Afterwards nothing has crashed, the
// caller still gets its document through the JSON file, the rows are the old document
// or the new one and never a mix, and the file passes SQLite's integrity check.
#include <gtest/gtest.h>

#include "store/JsonMirror.h"
#include "store/MirrorDocs.h"
#include "store/StoreTesting.h"
#include "support/files/Files.h"
#include "support/time/Clock.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

using testing::parseDoc;

const char* const OLD = R"({"note":"old","entries":{"a":{"at":1,"v":"a1"},"b":{"at":1,"v":"b1"},"c":{"at":1,"v":"c1"}}})";
const char* const NEW = R"({"note":"new","entries":{"d":{"at":2,"v":"d2"},"a":{"at":2,"v":"a2"},"c":{"at":2,"v":"c2"}}})";
// An import merges the file into the stored rows (newer entries win, stored-only ones stay).
const char* const MERGED =
    R"({"note":"new","entries":{"a":{"at":2,"v":"a2"},"b":{"at":1,"v":"b1"},"c":{"at":2,"v":"c2"},"d":{"at":2,"v":"d2"}}})";
constexpr std::int64_t FILE_MS = 1'700'000'000'000;

std::vector<std::string> rowsOf(const char* docText) {
  std::vector<std::string> rows;
  for (const auto& r : testing::entriesToDoc(parseDoc(docText)).rows) rows.push_back(r.key + "=" + r.valueJson);
  return rows;
}

// Busy failures that last would otherwise make each open wait out its 10 s budget.
class InstantBusyPauses {
 public:
  InstantBusyPauses() {
    installBusyTiming(BusyTiming{[this] { return now_; }, [this](std::int64_t ms) { now_ += ms * 1'000'000; }});
  }
  ~InstantBusyPauses() { installBusyTiming(std::nullopt); }

 private:
  std::int64_t now_ = 0;
};

enum class Operation { WRITE, IMPORT };

struct Scenario {
  faults::Kind kind;
  bool persistent;
  Operation operation;
};

class FaultInjection : public ::testing::TestWithParam<Scenario> {
 protected:
  // Builds a store holding the old document (trusted) and a JSON file; for an import the
  // file then changes to the new document.
  void prepare(const testing::TempDir& dir) {
    const auto file = dir / "cache.json";
    auto m = testing::entriesMirror(LocalStore(dir.path()), file);
    files::writeFileDurably(file, OLD);
    testing::setMtimeMs(file, FILE_MS);
    ASSERT_EQ(json::writeCompact(*m.read(parseDoc)), OLD);
    if (GetParam().operation == Operation::IMPORT) {
      files::writeFileDurably(file, NEW);
      testing::setMtimeMs(file, FILE_MS + 1000);
    }
  }

  // The operation under test: a write, or the read that imports the changed file.
  std::string act(const testing::TempDir& dir) {
    const auto file = dir / "cache.json";
    auto m = testing::entriesMirror(LocalStore(dir.path()), file);
    if (GetParam().operation == Operation::WRITE) {
      m.write(parseDoc(NEW), [&] { files::writeFileDurably(file, NEW); });
      return "";
    }
    return readBack(dir);
  }
  static const char* expectedNew() { return GetParam().operation == Operation::WRITE ? NEW : MERGED; }
  // What the next caller reads.
  static std::string readBack(const testing::TempDir& dir) {
    const auto doc = testing::entriesMirror(LocalStore(dir.path()), dir / "cache.json").read(parseDoc);
    return doc ? json::writeCompact(*doc) : "<none>";
  }
};

TEST_P(FaultInjection, EveryStepFailingLeavesAWholeDocumentAndASoundFile) {
  ScopedClock clock(std::make_shared<FixedClock>(FILE_MS / 1000 + 60));
  InstantBusyPauses pauses;
  testing::WarningCapture warnings;

  // Count the steps of a clean run first.
  int steps = 0;
  {
    testing::TempDir dir;
    prepare(dir);
    faults::arm(0, GetParam().kind, false);
    act(dir);
    steps = faults::stepsSeen();
    faults::disarm();
    EXPECT_EQ(readBack(dir), expectedNew());
  }
  ASSERT_GT(steps, 10);

  for (int nth = 1; nth <= steps; ++nth) {
    SCOPED_TRACE("failing step " + std::to_string(nth) + " of " + std::to_string(steps));
    testing::TempDir dir;
    prepare(dir);
    {
      faults::Scoped fault(nth, GetParam().kind, GetParam().persistent);
      const std::string read = act(dir);
      EXPECT_TRUE(faults::fired());
      // A failed import hands back the file's own document, unmerged.
      if (GetParam().operation == Operation::IMPORT) {
        EXPECT_TRUE(read == MERGED || read == NEW) << read;
      }
    }
    // Through the store or, when it was given up, through the JSON file.
    const std::string after = readBack(dir);
    EXPECT_TRUE(after == expectedNew() || after == NEW) << after;
    const auto db = dir / "vesperline.db";
    EXPECT_EQ(testing::queryText(db, "PRAGMA integrity_check"), "ok");
    const auto rows = testing::queryColumn(db, "SELECT key || '=' || value_json FROM mirror_cache_entry ORDER BY ord, key");
    EXPECT_TRUE(rows == rowsOf(OLD) || rows == rowsOf(expectedNew())) << ::testing::PrintToString(rows);
    const auto header = testing::queryText(db, "SELECT header_json FROM json_mirror");
    EXPECT_EQ(header, rows == rowsOf(OLD) ? R"({"note":"old"})" : R"({"note":"new"})");
  }
}

std::string scenarioName(const ::testing::TestParamInfo<Scenario>& param) {
  static const char* const kinds[] = {"Busy", "IoError", "DiskFull", "Corrupt"};
  return std::string(kinds[static_cast<int>(param.param.kind)]) + (param.param.persistent ? "ForGood" : "Once") +
         (param.param.operation == Operation::WRITE ? "Write" : "Import");
}

INSTANTIATE_TEST_SUITE_P(
    Store, FaultInjection,
    ::testing::Values(Scenario{faults::Kind::BUSY, false, Operation::WRITE},
                      Scenario{faults::Kind::BUSY, true, Operation::WRITE},
                      Scenario{faults::Kind::IO_ERROR, true, Operation::WRITE},
                      Scenario{faults::Kind::DISK_FULL, true, Operation::WRITE},
                      Scenario{faults::Kind::CORRUPT, false, Operation::WRITE},
                      Scenario{faults::Kind::BUSY, true, Operation::IMPORT},
                      Scenario{faults::Kind::IO_ERROR, true, Operation::IMPORT},
                      Scenario{faults::Kind::DISK_FULL, false, Operation::IMPORT},
                      Scenario{faults::Kind::CORRUPT, true, Operation::IMPORT}),
    scenarioName);

}  // namespace
}  // namespace vesperline::store
