/*
 * Tests the thin layer over SQLite: transactions that roll back when their scope ends without a
 * commit, errors that carry SQLite's codes, the reading of rows, and faults injected at a chosen
 * step. The fixture opens one connection on a fresh file with a small table, and row counts are
 * read by the file's path.
 */
#include "store/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest() : c(Connection::open((dir / "t.db").string())) {
    c.exec("CREATE TABLE t (k TEXT NOT NULL PRIMARY KEY, v INTEGER)");
  }
  // Goes by the file's path and not through c, so it sees what has been committed.
  std::string count() { return testing::queryText(dir / "t.db", "SELECT count(*) FROM t"); }
  void insert(const std::string& k, std::optional<std::int64_t> v) {
    auto s = c.prepare("INSERT INTO t (k, v) VALUES (?, ?)");
    s.bind(1, k);
    s.bind(2, v);
    EXPECT_EQ(s.run(), 1);
  }
  // Declared before the connection: the folder must exist when c opens its file, and it outlives c
  // on destruction.
  testing::TempDir dir;
  Connection c;
};

TEST_F(SqliteTest, ATransactionRollsBackUnlessCommitted) {
  {
    Transaction t(c);
    insert("a", 1);
  }
  EXPECT_EQ(count(), "0");
  {
    Transaction t(c, Transaction::Mode::EXCLUSIVE);
    // The same primary key as in the rolled back block: this insert would fail had the first row
    // stayed.
    insert("a", std::nullopt);
    t.commit();
  }
  EXPECT_EQ(count(), "1");
  // coalesce turns the stored null into visible text, so it can be told from an empty result.
  EXPECT_EQ(testing::queryText(dir / "t.db", "SELECT coalesce(v, 'NULL') FROM t"), "NULL");
}

TEST_F(SqliteTest, ErrorsCarryTheExtendedCodeAndStatementsTheirRows) {
  insert("a", 1);
  try {
    insert("a", 2);
    FAIL();
  } catch (const SqliteError& e) {
    // The extended code holds the primary one in its low byte: 1555 = 6 x 256 + 19, where 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
  }
  EXPECT_THROW(c.prepare("SELECT nothing FROM nowhere"), SqliteError);
  auto s = c.prepare("SELECT k, v, NULL FROM t");
  ASSERT_TRUE(s.next());
  EXPECT_EQ(s.text(0), "a");
  EXPECT_EQ(s.int64(1), 1);
  EXPECT_EQ(s.text(2), std::nullopt);
  EXPECT_THROW(s.requireText(2), SqliteError);
  EXPECT_FALSE(s.next());
  // SQLite cannot fully close a connection while one of its statements is unfinalized, so this
  // comes before close.
  s.finalize();
  c.close();
  c.close();  // a closed connection closes again without a failure
  EXPECT_FALSE(c.isOpen());
}

TEST(SqliteFaults, TheArmedStepFailsOnceOrForGood) {
  testing::TempDir dir;
  auto c = Connection::open((dir / "f.db").string());
  {
    faults::Scoped once(2, faults::Kind::DISK_FULL, false);
    try {
      c.exec("SELECT 1");  // prepare is step 1, its step is step 2
      FAIL();
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.code(), SQLITE_FULL);
    }
    EXPECT_NO_THROW(c.exec("SELECT 1"));
  }
  {
    // Armed from the first step on for good, so opening another connection fails as well; the
    // faults end with this scope.
    faults::Scoped forGood(1, faults::Kind::IO_ERROR, true);
    EXPECT_THROW(c.exec("SELECT 1"), SqliteError);
    EXPECT_THROW(Connection::open((dir / "g.db").string()), SqliteError);
  }
  EXPECT_NO_THROW(c.exec("SELECT 1"));
}

}  // namespace
}  // namespace vesperline::store
