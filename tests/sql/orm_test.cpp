/*
 * Exercises the ORM engine against a real database: described structs are inserted, read back and
 * updated through it, and the results are compared with what the database itself holds. The
 * structs supply the table and column names, and the DDL creates matching tables with some extra
 * columns. The fixture gives each test its own database and engine, while testsupport::MysqlQuery
 * reads or changes rows without going through the engine under test. The last tests put an engine
 * over an existing SqlConn and check that the two share connections but not log style.
 */
#include "platform/sql/orm.h"

#include <gtest/gtest.h>

#include <boost/describe.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "tests/sql/sql_fixture.h"
#include "tests/support/support.h"

namespace ormtest {

// Named by TableName.
struct QrOrm {
  // Field order matters to the tests: C++20 designated initializers must follow declaration order.
  // Fields that a test leaves out keep these zero defaults, so an omitted Id means "no key given".
  std::int64_t SchoolId = 0;
  std::string Qr;
  std::int64_t Id = 0;
  std::int64_t UserId = 0;
  platform::DateTime LastUpdateTime;
  std::int64_t DelFlag = 0;
  static std::string TableName() { return "mkt_qr"; }
};
// The empty parentheses are the base class list. Boost.Describe exposes just the members named
// here, so a new field must be added to this list as well.
BOOST_DESCRIBE_STRUCT(QrOrm, (), (SchoolId, Qr, Id, UserId, LastUpdateTime, DelFlag))

// Named by its type name.
struct MktPartTimeUser {
  std::string CheckDesc;
  std::int64_t UserId = 0;
  std::int64_t Id = 0;
  std::string IponeNumber;
  platform::DateTime CreateTime;
};
// IponeNumber is fourth in this list, and the naming test looks it up at index 3.
BOOST_DESCRIBE_STRUCT(MktPartTimeUser, (), (CheckDesc, UserId, Id, IponeNumber, CreateTime))

struct Declared {
  // Differs from the struct's own name on purpose: the naming test expects
  // vorlix_acquirer_student, which can come from this constant but not from "Declared".
  static constexpr std::string_view kTypeName = "VorlixAcquirerStudent";
  std::int64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(Declared, (), (Id))

}  // namespace ormtest

namespace {

using ormtest::MktPartTimeUser;
using ormtest::QrOrm;
using platform::DateTime;
using platform::FromLocal;
using platform::sql::Engine;
using platform::sql::detail::TableOf;

// The columns of mkt_qr other than the key are nullable, so tests can store and read NULL. In
// mkt_part_time_user, del_flag and target have no field in the struct; their defaults let an
// insert omit them, and del_flag = 0 then satisfies the filters below.
constexpr const char* kDdl = R"(
CREATE TABLE mkt_qr (
  id BIGINT AUTO_INCREMENT PRIMARY KEY,
  school_id BIGINT NULL, qr VARCHAR(100) NULL, user_id BIGINT NULL,
  last_update_time DATETIME NULL, del_flag INT NULL, extra VARCHAR(10) NULL);
CREATE TABLE mkt_part_time_user (
  id BIGINT AUTO_INCREMENT PRIMARY KEY,
  check_desc VARCHAR(100) NOT NULL DEFAULT '', user_id BIGINT NOT NULL DEFAULT 0,
  ipone_number VARCHAR(20) NOT NULL DEFAULT '', create_time DATETIME NULL,
  del_flag INT NOT NULL DEFAULT 0, target BIGINT NOT NULL DEFAULT 0);)";

// Strips trailing newlines only. Tabs stay, because they separate the columns in the expected
// strings and an empty column shows as two tabs in a row.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == '\n') {
    s.pop_back();
  }
  return s;
}

TEST(OrmNaming, TablesComeFromTableNameOrTheTypeName) {
  EXPECT_EQ(TableOf(QrOrm{}), "mkt_qr");
  EXPECT_EQ(TableOf(MktPartTimeUser{}), "mkt_part_time_user");
  EXPECT_EQ(TableOf(ormtest::Declared{}), "vorlix_acquirer_student");
  EXPECT_EQ(platform::sql::ColumnNames<MktPartTimeUser>(platform::sql::Naming::kSnakeName).at(3), "ipone_number");
}

class OrmTest : public ::testing::Test {
 protected:
  // The tables must exist before a test uses the engine. A fatal failure here makes gtest skip the
  // test body, so db() is not reached with an empty engine_.
  void SetUp() override {
    db_ = sqltest::FreshDatabase(kDdl);
    // loc=Local goes with the FromLocal values in the tests: 08:00 local is expected in the table
    // as 08:00:00.
    auto e = Engine::Open(sqltest::Dsn(db_, "charset=utf8mb4&parseTime=true&loc=Local"));
    ASSERT_TRUE(e.has_value()) << e.error().message();
    engine_.emplace(*e);
  }
  Engine& db() { return *engine_; }
  std::string db_;
  std::optional<Engine> engine_;
};

TEST_F(OrmTest, InsertLeavesOutAZeroIdAndWritesTheKeyBack) {
  QrOrm a{.SchoolId = 3, .Qr = "a.jpg", .UserId = 9, .LastUpdateTime = FromLocal(2024, 5, 1, 8, 0, 0)};
  auto r = db().Insert(a);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_GT(a.Id, 0);
  EXPECT_EQ(a.Id, r->LastInsertId);

  QrOrm b{.Qr = "b.jpg", .Id = 500, .UserId = 10};  // a given key is written
  ASSERT_TRUE(db().Insert(b).has_value());
  EXPECT_EQ(b.Id, 500);

  // The zero time is stored as NULL.
  EXPECT_EQ(Trim(testsupport::MysqlQuery(
                db_, "select id, coalesce(last_update_time, 'NULL'), del_flag from mkt_qr order by id")),
            std::to_string(a.Id) + "\t2024-05-01 08:00:00\t0\n500\tNULL\t0");
}

TEST_F(OrmTest, GetReadsOneRowOrAnswersAZeroRecord) {
  QrOrm a{.SchoolId = 3, .Qr = "a.jpg", .UserId = 9, .LastUpdateTime = FromLocal(2024, 5, 1, 8, 0, 0)};
  ASSERT_TRUE(db().Insert(a).has_value());
  // A second row for user 9, which the del_flag = 0 filter has to exclude. It sets neither
  // school_id nor last_update_time, so both are NULL for the read further down.
  testsupport::MysqlQuery(db_, "insert into mkt_qr (user_id, del_flag, qr) values (9, 1, 'deleted')");

  QrOrm got;
  auto found = db().Where("user_id = ? and del_flag = 0", 9).Get(got);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_TRUE(*found);
  EXPECT_EQ(got.Id, a.Id);
  EXPECT_EQ(got.Qr, "a.jpg");
  EXPECT_EQ(got.SchoolId, 3);
  EXPECT_EQ(got.LastUpdateTime, a.LastUpdateTime);

  // Filled beforehand so that a miss has to clear the record, not merely leave it alone.
  QrOrm none{.SchoolId = 77, .Qr = "stale"};
  auto missing = db().Where("user_id = ? and del_flag = 0", 12345).Get(none);
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  EXPECT_FALSE(*missing);
  EXPECT_EQ(none.Id, 0);
  EXPECT_EQ(none.SchoolId, 0);
  EXPECT_TRUE(none.Qr.empty());

  // A NULL column reads as the field's zero value.
  QrOrm deleted;
  ASSERT_TRUE(db().Where("qr = ?", "deleted").Get(deleted).value_or(false));
  EXPECT_EQ(deleted.SchoolId, 0);
  EXPECT_TRUE(deleted.LastUpdateTime.IsZero());

  // A failed statement must come back as an error, distinct from the successful "false" of a
  // missing row.
  auto bad = db().Where("no_such_column = ?", 1).Get(got);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("no_such_column"), std::string::npos);
}

TEST_F(OrmTest, UpdateByIdWritesEveryColumnButTheKey) {
  QrOrm a{.SchoolId = 3, .Qr = "a.jpg", .UserId = 9, .LastUpdateTime = FromLocal(2024, 5, 1, 8, 0, 0), .DelFlag = 0};
  ASSERT_TRUE(db().Insert(a).has_value());
  // The Id here differs from the one passed to UpdateById. The row must be found by the argument
  // and keep its key; the select below would show 999999 if the key were written.
  QrOrm change{.SchoolId = 0, .Qr = "", .Id = 999999, .UserId = 9};  // zero values are written too
  auto r = db().UpdateById(a.Id, change);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->RowsAffected, 1);
  EXPECT_EQ(Trim(testsupport::MysqlQuery(
                db_, "select id, school_id, qr, user_id, coalesce(last_update_time, 'NULL') from mkt_qr")),
            std::to_string(a.Id) + "\t0\t\t9\tNULL");
}

TEST_F(OrmTest, RawQueriesIgnoreUnknownColumnsAndReadRowMaps) {
  MktPartTimeUser u{.CheckDesc = "", .UserId = 5, .IponeNumber = "13800000000",
                    .CreateTime = FromLocal(2024, 6, 1, 10, 0, 0)};
  ASSERT_TRUE(db().Insert(u).has_value());
  EXPECT_GT(u.Id, 0);

  MktPartTimeUser back;
  auto found = db().QueryRecord(back, "select * from mkt_part_time_user where del_flag = 0 and user_id = ?", 5);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_TRUE(*found);  // del_flag and target have no field: passed over
  EXPECT_EQ(back.IponeNumber, "13800000000");
  EXPECT_EQ(back.CreateTime, u.CreateTime);

  auto rows = db().QueryRows("select count(*) total, user_id from mkt_part_time_user where user_id = ? group by user_id", 5);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // The alias "total" is the map key. std::get throws if the count arrives as another type, so
  // this checks the type as well as the value.
  EXPECT_EQ(std::get<std::int64_t>(rows->at(0).at("total")), 1);

  // Starts at -1, which is neither the column default 0 nor the 42 set below, so a read that
  // leaves it untouched is noticed. A plain integer carries no names, hence Table and Cols.
  std::int64_t target = -1;
  testsupport::MysqlQuery(db_, "update mkt_part_time_user set target = 42");
  auto t = db().Table("mkt_part_time_user").Cols("target").Where("user_id = ? and del_flag = 0", 5).Get(target);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_TRUE(*t);
  EXPECT_EQ(target, 42);

  auto updated = db().Exec("update mkt_part_time_user set check_desc = ? where id = ?", "x", u.Id);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->RowsAffected, 1);
}

TEST_F(OrmTest, ShowSqlEchoesStatementsWithArguments) {
  db().ShowSql(true);
  testing::internal::CaptureStdout();
  auto rows = db().QueryRows("select ? + 1 as n", 41);
  std::string out = testsupport::CapturedStdout();
  ASSERT_TRUE(rows.has_value());
  // The match stops before the duration, which varies from run to run.
  EXPECT_NE(out.find("[SQL] select ? + 1 as n [41] - "), std::string::npos) << out;
  EXPECT_NE(out.find("ms\n"), std::string::npos) << out;

  db().ShowSql(false);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db().QueryRows("select 1").has_value());
  EXPECT_EQ(testsupport::CapturedStdout(), "");
}

// The engine over a SqlConn takes its connections from that pool: while a
// transaction holds the only one, the engine waits and gives up as the pool
// does, and gets it once the transaction is over.
TEST_F(OrmTest, AnEngineOverASqlConnSharesItsPool) {
  // The 200 ms and the pool size of 1 both appear in the error text expected below, so change them
  // together. The timeout also ends the wait: the callback holds the only connection while it asks
  // for another.
  platform::sql::PoolOptions one{.max_open = 1, .max_idle = 1, .acquire_timeout = std::chrono::milliseconds(200)};
  auto conn = platform::sql::SqlConn::Open(sqltest::Dsn(db_, "parseTime=true"), one, platform::sql::LogStyle::kNone);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  Engine over = Engine::Over(*conn);
  platform::Error e = conn->Transact([&](const platform::sql::Session& tx) -> platform::Error {
    // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a lambda that
    // returns an Error.
    EXPECT_TRUE(tx.QueryRows("select 1").has_value());
    auto starved = over.QueryRows("select 2");
    EXPECT_FALSE(starved.has_value());
    if (!starved) {
      EXPECT_EQ(starved.error().message(), "sql: no free connection within 200ms (pool of 1)");
    }
    return {};
  });
  ASSERT_FALSE(e) << e.message();
  auto after = over.QueryRows("select 3");
  EXPECT_TRUE(after.has_value()) << after.error().message();
}

// A shared pool keeps each handle's log style: the engine echoes, the
// connection it is over writes structured lines, in and out of transactions.
TEST_F(OrmTest, ShowSqlEchoesTheEnginesStatementsOnlyWhileTheSqlConnLogsItsOwnWay) {
  auto conn = platform::sql::SqlConn::Open(sqltest::Dsn(db_, "parseTime=true"));  // structured logging
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  Engine over = Engine::Over(*conn);
  over.ShowSql(true);
  // True when the transaction succeeds: an Error tests true on failure, hence the negation. The
  // query's own error is returned from the callback so that it reaches the result.
  auto in_tx = [](const platform::sql::SqlConn& c, const char* query) {
    return !c.Transact([&](const platform::sql::Session& tx) -> platform::Error {
      auto r = tx.QueryRows(query);
      return r ? platform::Error() : r.error();
    });
  };
  struct Case {
    const char* query;
    std::function<bool(const char*)> run;
    bool echoed;
  };
  // Both handles, outside and inside a transaction. over.conn() is the engine's own handle and
  // must echo, although it shares a pool with *conn, which must not.
  const Case cases[] = {
      {"select 11", [&](const char* q) { return over.QueryRows(q).has_value(); }, true},
      {"select 12", [&](const char* q) { return conn->QueryRows(q).has_value(); }, false},
      {"select 13", [&](const char* q) { return in_tx(over.conn(), q); }, true},
      {"select 14", [&](const char* q) { return in_tx(*conn, q); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    testing::internal::CaptureStdout();
    bool ok = c.run(c.query);
    std::string out = testsupport::CapturedStdout();
    ASSERT_TRUE(ok);
    // For "select 11" this looks for "[SQL] select 11 [] - ". Both styles are searched for, so a
    // statement logged in both, or in neither, fails.
    bool echo = out.find(std::string("[SQL] ") + c.query + " [] - ") != std::string::npos;
    bool structured = out.find(std::string("sql: ") + c.query + ", args: [], duration: ") != std::string::npos;
    EXPECT_EQ(echo, c.echoed) << out;
    EXPECT_EQ(structured, !c.echoed) << out;
  }
}

}  // namespace
