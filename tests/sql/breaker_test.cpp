// The pool's own circuit breaker: server failures open it, errors a healthy
// server gives for the data do not.
#include <gtest/gtest.h>

#include <string>

#include "platform/breaker/breaker.h"
#include "platform/sql/conn.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/support.h"

namespace {

using platform::sql::LogStyle;
using platform::sql::SqlConn;

// Runs one failing statement 100 times per case and sorts the errors into refusals by the breaker
// and all others, so the two counts show whether that kind of error opens it.
TEST(SqlBreaker, OpensOnServerFailuresNotOnConstraintErrors) {
  std::string db = sqltest::FreshDatabase(
      "CREATE TABLE parent (id BIGINT PRIMARY KEY) ENGINE=InnoDB;"
      "CREATE TABLE child (id BIGINT PRIMARY KEY, parent_id BIGINT NOT NULL, name VARCHAR(4) NOT NULL,"
      " FOREIGN KEY (parent_id) REFERENCES parent(id)) ENGINE=InnoDB;"
      "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1, 1, 'a');");
  std::string live = sqltest::Dsn(db, "timeout=1s");
  // The port was free a moment ago, so connecting to it is expected to be refused.
  std::string stopped = "u:p@tcp(127.0.0.1:" + std::to_string(testsupport::FreePort()) + ")/db?timeout=1s";
  struct {
    const char* name;
    std::string dsn;
    const char* statement;
    bool opens;
  } cases[] = {
      {"no server", stopped, "select 1", true},
      {"syntax error", live, "selec nothing", true},
      {"unknown table", live, "select * from missing_table", true},
      {"duplicate key", live, "insert into child values (1, 1, 'b')", false},
      {"missing parent", live, "insert into child values (2, 99, 'b')", false},
      {"referenced row", live, "delete from parent where id = 1", false},
      {"null column", live, "insert into child values (3, 1, null)", false},
  };
  for (const auto& c : cases) {
    // Each case opens its own pool, since failures counted by one breaker would distort the next
    // case. Opening succeeds even without a server because no connection is made yet.
    auto conn = SqlConn::Open(c.dsn, {}, LogStyle::kNone);
    ASSERT_TRUE(conn) << c.name;
    int open = 0, other = 0;
    for (int i = 0; i < 100; ++i) {
      auto r = conn->Exec(c.statement);
      // The statement must fail in either state, so a success here means the case itself is wrong.
      ASSERT_FALSE(r) << c.name;
      if (r.error() == platform::breaker::ErrServiceUnavailable) {
        EXPECT_EQ(r.error().message(), "circuit breaker is open");
        ++open;
      } else {
        ++other;
      }
    }
    if (c.opens) {
      // Nearly every call after the first few is shed.
      EXPECT_GT(open, 50) << c.name;
    } else {
      EXPECT_EQ(open, 0) << c.name;
      // All 100 attempts must come back with the server's own error, none with a refusal.
      EXPECT_EQ(other, 100) << c.name;
    }
  }
  // A breaker belongs to its pool: a fresh pool on the same database runs.
  auto fresh = SqlConn::Open(live, {}, LogStyle::kNone);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->QueryRows("select 1")) << "fresh pool";
}

TEST(SqlBreaker, ShedStatementsDoNotRunAndTransactionsAreGuarded) {
  std::string db = sqltest::FreshDatabase("CREATE TABLE t (id BIGINT PRIMARY KEY) ENGINE=InnoDB;");
  auto conn = SqlConn::Open(sqltest::Dsn(db, "timeout=1s"), {}, LogStyle::kNone);
  ASSERT_TRUE(conn);
  for (int i = 0; i < 60; ++i) {
    (void)conn->Exec("selec broken");
  }
  // While open, most inserts are refused before reaching the server.
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    // The ids 0 to 39 are distinct, so no insert can fail on a duplicate key and be mistaken for a
    // refusal.
    auto r = conn->Exec("insert into t values (?)", i);
    if (!r) {
      EXPECT_EQ(r.error(), platform::breaker::ErrServiceUnavailable);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  std::string rows = testsupport::MysqlQuery(db, "select count(*) from t");
  // If 30 of the 40 inserts were refused, exactly 10 rows must exist; more would mean that a
  // refused statement still ran.
  EXPECT_EQ(std::stoi(rows), 40 - refused);
  // A transaction start is refused the same way at least sometimes (the
  // inserts that got through have closed the breaker: open it again).
  for (int i = 0; i < 60; ++i) {
    (void)conn->Exec("selec broken");
  }
  int tx_refused = 0;
  for (int i = 0; i < 20; ++i) {
    platform::Error e = conn->Transact([](const platform::sql::Session&) { return platform::Error(); });
    // The body does nothing and reports success, so an error comes from the transaction's own
    // handling. The comparison adds 1 for each refusal.
    tx_refused += e == platform::breaker::ErrServiceUnavailable;
  }
  EXPECT_GT(tx_refused, 0);
}

}  // namespace

namespace {

TEST(SqlSlowLog, OnlyStatementsOverHalfASecondAreMarkedSlowEvenWithoutStatementLogs) {
  std::string db = sqltest::FreshDatabase("CREATE TABLE t (id BIGINT PRIMARY KEY) ENGINE=InnoDB;");
  auto conn = SqlConn::Open(sqltest::Dsn(db, "timeout=2s"), {}, LogStyle::kNone);
  ASSERT_TRUE(conn);
  testing::internal::CaptureStdout();
  // Sleeps 0.6 s, just past the limit of half a second, on a pool opened with statement logs off.
  ASSERT_TRUE(conn->QueryRows("select sleep(?) as s", 0.6));
  ASSERT_TRUE(conn->QueryRows("select ? as quick", 1));
  std::string out = testsupport::CapturedStdout();
  EXPECT_NE(out.find("sql: slowcall - select sleep(?) as s, args: [0.6], duration: "), std::string::npos) << out;
  // The word appears in the fast statement alone, so its absence shows that this statement was not
  // logged.
  EXPECT_EQ(out.find("quick"), std::string::npos) << out;
}

}  // namespace
