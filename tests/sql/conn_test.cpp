/*
 * Tests the MySQL client behind SqlConn against a live server: value types, time zones, row reads,
 * errors, transactions, pool limits and logging. Each SqlConnTest test gets a new database built
 * from kDdl, and Open makes a pool on it with the connection parameters under test. Where the
 * stored form matters, the value is read back through MysqlQuery as well, so that a mistake made
 * alike on write and read cannot cancel out. Tests that must know which connection serves a
 * statement limit the pool to one. The SqlConnDown tests cover servers that are absent, silent or
 * refuse the login.
 */
#include "platform/sql/conn.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/describe.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <string>
#include <thread>

#include "tests/sql/sql_fixture.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

using platform::DateTime;
using platform::Error;
using platform::FromLocal;
using platform::Nullable;
using platform::sql::ErrNotFound;
using platform::sql::LogStyle;
using platform::sql::PoolOptions;
using platform::sql::Row;
using platform::sql::Session;
using platform::sql::SqlConn;
using platform::sql::Value;

// Nullable and mandatory columns are mixed on purpose. The columns amount and stamp have no field
// in Sample: the first serves the strict-read test, the second shows the session zone through its
// default. The unique key on name provokes the duplicate error.
constexpr const char* kDdl = R"(
CREATE TABLE sample (
  id BIGINT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(2000) NOT NULL DEFAULT '',
  age INT NOT NULL DEFAULT 0,
  score DOUBLE NOT NULL DEFAULT 0,
  created_at DATETIME NULL,
  note TEXT NULL,
  level BIGINT NULL,
  seen_at DATETIME(6) NULL,
  active TINYINT(1) NOT NULL DEFAULT 0,
  amount DECIMAL(10,2) NULL,
  stamp DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY uk_name (name(100))
);)";

// The record that rows are read into; a column finds its field by name, created_at going to
// CreatedAt.
struct Sample {
  std::int64_t Id = 0;
  std::string Name;
  int Age = 0;
  double Score = 0;
  // A plain field on a nullable column: NULL reads as the zero date-time here, whereas the
  // Nullable fields below keep NULL apart from a value.
  DateTime CreatedAt;
  Nullable<std::string> Note;
  Nullable<std::int64_t> Level;
  Nullable<DateTime> SeenAt;
  bool Active = false;
};
// Makes the field names available to the row reader. A field added to the struct must be added
// here too, or no column can reach it.
BOOST_DESCRIBE_STRUCT(Sample, (), (Id, Name, Age, Score, CreatedAt, Note, Level, SeenAt, Active))

constexpr const char* kCols = "id, name, age, score, created_at, note, level, seen_at, active";

// Drops the line ends after the command output so that values compare as plain text.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

class SqlConnTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = sqltest::FreshDatabase(kDdl); }
  // Opens a pool on this test's database with statement logs off, so the logging test has to open
  // its own.
  SqlConn Open(const std::string& params = "charset=utf8mb4&parseTime=true&loc=Local", PoolOptions o = {}) {
    auto c = SqlConn::Open(sqltest::Dsn(db_, params), o, LogStyle::kNone);
    EXPECT_TRUE(c.has_value()) << c.error().message();
    return *c;
  }
  std::string db_;
};

TEST_F(SqlConnTest, EveryArgumentTypeRoundTrips) {
  SqlConn conn = Open();
  DateTime created = FromLocal(2024, 5, 1, 9, 30, 0);
  // The microseconds are there to show that a DATETIME(6) column keeps the fraction.
  DateTime seen = FromLocal(2023, 12, 31, 23, 59, 58, 123456);
  auto r = conn.Exec("insert into sample (name, age, score, created_at, note, level, seen_at, active) values "
                     "(?, ?, ?, ?, ?, ?, ?, ?)",
                     std::string("它's \"quoted\"; drop table sample; --"), 41, 2.5, created,
                     Nullable<std::string>("memo"), Nullable<std::int64_t>(), Nullable<DateTime>(seen), true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->RowsAffected, 1);
  EXPECT_GT(r->LastInsertId, 0);

  Sample s;
  // Reads the row back by its generated id, which also proves that LastInsertId names the row just
  // written.
  Error e = conn.QueryRow(s, std::string("select ") + kCols + " from sample where id = ?", r->LastInsertId);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(s.Id, r->LastInsertId);
  EXPECT_EQ(s.Name, "它's \"quoted\"; drop table sample; --");
  EXPECT_EQ(s.Age, 41);
  EXPECT_EQ(s.Score, 2.5);
  EXPECT_EQ(s.CreatedAt, created);
  EXPECT_EQ(s.Note, Nullable<std::string>("memo"));
  EXPECT_FALSE(s.Level.valid);
  EXPECT_EQ(s.SeenAt, Nullable<DateTime>(seen));
  EXPECT_TRUE(s.Active);

  // The server holds the local wall time that was written.
  EXPECT_EQ(Trim(testsupport::MysqlQuery(db_, "select created_at, seen_at, level is null from sample")),
            "2024-05-01 09:30:00\t2023-12-31 23:59:58.123456\t1");

  // NULL in, NULL out; a plain field reads NULL as zero.
  ASSERT_TRUE(conn.Exec("update sample set note = ?, created_at = ? where id = ?", nullptr, Nullable<DateTime>(),
                        r->LastInsertId));
  // The same record is read into again, so these checks prove that NULL replaces the earlier
  // "memo" and date and does not leave them standing.
  ASSERT_FALSE(conn.QueryRow(s, std::string("select ") + kCols + " from sample where id = ?", r->LastInsertId));
  EXPECT_FALSE(s.Note.valid);
  EXPECT_TRUE(s.CreatedAt.IsZero());
}

TEST_F(SqlConnTest, DateTimesTravelInTheZoneOfLoc) {
  // 2024-05-01 09:30:00 in Shanghai (the process zone of the tests).
  DateTime t = FromLocal(2024, 5, 1, 9, 30, 0);
  struct Case {
    std::string loc;
    std::string stored;
  };
  // One instant, four zones: 09:30 at +08:00 is 01:30 in UTC and 21:30 of the day before at
  // -04:00. The zone name works both with an escaped slash and with a plain one.
  const std::vector<Case> cases = {
      {"Local", "2024-05-01 09:30:00"},
      {"UTC", "2024-05-01 01:30:00"},
      {"Asia%2FShanghai", "2024-05-01 09:30:00"},
      {"America/New_York", "2024-04-30 21:30:00"},  // EDT, -04:00
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loc);
    SqlConn conn = Open("parseTime=true&loc=" + c.loc);
    // Leaves the next insert as the sole row, since the queries below carry no condition.
    ASSERT_TRUE(conn.Exec("delete from sample"));
    ASSERT_TRUE(conn.Exec("insert into sample (name, created_at) values (?, ?)", c.loc, t));
    EXPECT_EQ(Trim(testsupport::MysqlQuery(db_, "select created_at from sample")), c.stored);
    DateTime back;
    ASSERT_FALSE(conn.QueryRow(back, "select created_at from sample"));
    // Equal instants after the round trip: writing and reading must apply the same offset in
    // opposite directions.
    EXPECT_EQ(back, t);
    // The session zone follows loc, so the column default (the insert time)
    // reads back as now.
    DateTime stamp;
    ASSERT_FALSE(conn.QueryRow(stamp, "select stamp from sample"));
    // Two minutes allow for a slow run, while a session in the wrong zone would be off by hours.
    EXPECT_LT(std::abs(stamp.Unix() - DateTime::Now().Unix()), 120) << platform::FormatRfc3339(stamp);
  }
}

TEST_F(SqlConnTest, RowsAreMapsOfTypedValuesWithoutNullColumns) {
  SqlConn conn = Open();
  DateTime created = FromLocal(2024, 1, 2, 3, 4, 5);
  ASSERT_TRUE(conn.Exec("insert into sample (name, age, score, created_at, amount, note) values (?, ?, ?, ?, ?, ?)",
                        "a", 7, 1.25, created, 12.5, std::string(3000, 'x')));
  ASSERT_TRUE(conn.Exec("insert into sample (name, age) values (?, ?)", "b", 8));
  // The window count repeats the number of rows, 2, in each row and gives a column that belongs to
  // no table field.
  auto rows = conn.QueryRows("select name, age, score, created_at, amount, note, level, count(*) over () total "
                             "from sample order by id");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  const Row& a = (*rows)[0];
  EXPECT_EQ(std::get<std::string>(a.at("name")), "a");
  EXPECT_EQ(std::get<std::int64_t>(a.at("age")), 7);
  EXPECT_EQ(std::get<double>(a.at("score")), 1.25);
  EXPECT_EQ(std::get<DateTime>(a.at("created_at")), created);
  // DECIMAL arrives as a double; 12.5 has an exact binary form, so plain equality works.
  EXPECT_EQ(std::get<double>(a.at("amount")), 12.5);
  EXPECT_EQ(std::get<std::string>(a.at("note")), std::string(3000, 'x'));  // longer than a fetch buffer
  EXPECT_EQ(std::get<std::int64_t>(a.at("total")), 2);
  // A NULL column has no entry in the map, so code that reads rows must ask contains before at.
  EXPECT_FALSE(a.contains("level"));
  const Row& b = (*rows)[1];
  EXPECT_FALSE(b.contains("created_at"));
  EXPECT_FALSE(b.contains("note"));
  EXPECT_FALSE(b.contains("amount"));
  EXPECT_EQ(b.size(), 4u);  // name, age, score, total

  auto none = conn.QueryRows("select name from sample where id < 0");
  // A query without rows is a success with an empty list here, unlike QueryRow, which reports
  // ErrNotFound.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A connection opened before a daylight-saving change keeps its session
// zone in step with loc, so NOW() and column defaults still agree with the
// date-times the client writes.
TEST_F(SqlConnTest, SessionZoneFollowsADaylightSavingChangeOfLoc) {
  // A POSIX zone whose offset changes 3 s from now: summer time (UTC+1)
  // ending today, or on 1 January starting today.
  std::time_t now = std::time(nullptr);
  std::tm at{};
  // A POSIX zone rule gives the end of summer time on the summer clock, one hour ahead of UTC,
  // hence the added 3600 s before the time is split into fields.
  std::time_t change = now + 3 + 3600;  // on the summer-time clock
  gmtime_r(&change, &at);
  std::string tz;
  int before = 3600, after = 0;
  // Days in the rule count from 0. On 10 March of a common year at 12:00:00 UTC this gives
  // "WST0WDT-1,0/0,68/13:00:03": summer time since the start of the year, ending in 3 s.
  if (at.tm_yday > 0) {
    tz = fmt::format("WST0WDT-1,0/0,{}/{:02}:{:02}:{:02}", at.tm_yday, at.tm_hour, at.tm_min, at.tm_sec);
  } else {
    // On day 0 a summer time that begins at midnight and ends today leaves little room, so the
    // rule is turned round: it starts in 3 s and the offset goes from 0 to 3600.
    change = now + 3;  // on the standard clock
    gmtime_r(&change, &at);
    tz = fmt::format("WST0WDT-1,0/{:02}:{:02}:{:02},300/0", at.tm_hour, at.tm_min, at.tm_sec);
    std::swap(before, after);
  }
  const std::string old_tz = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
  // The zone belongs to the whole process, so it is put back at the end; tzset makes the C library
  // read the variable again.
  setenv("TZ", tz.c_str(), 1);
  tzset();
  // Confirms that the rule was understood as meant before anything is concluded from it.
  ASSERT_EQ(platform::ToLocal(DateTime::Now()).utc_offset_seconds, before) << tz;

  PoolOptions one;
  // With a single connection the later statements reuse the one opened before the change. A new
  // connection would start with the new offset and prove nothing.
  one.max_open = 1;
  one.max_idle = 1;
  SqlConn conn = Open("parseTime=true&loc=Local", one);
  auto session_offset = [&] {
    std::int64_t s = -1;
    // Measures the session's offset on the server, as local time minus UTC in seconds: 3600 in a
    // zone one hour ahead.
    Error e = conn.QueryRow(s, "select timestampdiff(second, utc_timestamp(), now())");
    EXPECT_FALSE(e) << e.message();
    return s;
  };
  EXPECT_EQ(session_offset(), before);
  // The change is due in about 3 s; the limit of 10 s keeps a wrong rule from hanging the test.
  testsupport::WaitUntil([&] { return platform::ToLocal(DateTime::Now()).utc_offset_seconds != before; },
                         std::chrono::seconds(10), std::chrono::milliseconds(100));
  EXPECT_EQ(platform::ToLocal(DateTime::Now()).utc_offset_seconds, after) << tz;
  EXPECT_EQ(session_offset(), after) << "the same connection, opened before the change";
  ASSERT_TRUE(conn.Exec("insert into sample (name) values ('after')"));
  DateTime stamp;
  ASSERT_FALSE(conn.QueryRow(stamp, "select stamp from sample where name = 'after'"));
  // A session left on the old offset would be out by 3600 s, far beyond this limit.
  EXPECT_LT(std::abs(stamp.Unix() - DateTime::Now().Unix()), 60) << platform::FormatRfc3339(stamp);

  setenv("TZ", old_tz.c_str(), 1);
  tzset();
}

TEST_F(SqlConnTest, WithoutParseTimeDateTimesReadAsText) {
  // The parameter parseTime is left out here, so a date-time comes back as the server's text and
  // not as a DateTime.
  SqlConn conn = Open("loc=Local");
  ASSERT_TRUE(conn.Exec("insert into sample (name, created_at) values (?, ?)", "a", FromLocal(2024, 2, 29, 8, 0, 0)));
  auto rows = conn.QueryRows("select created_at, date(created_at) d from sample");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(std::get<std::string>(rows->at(0).at("created_at")), "2024-02-29 08:00:00");
  EXPECT_EQ(std::get<std::string>(rows->at(0).at("d")), "2024-02-29");
}

TEST_F(SqlConnTest, StrictAndTolerantRowReads) {
  SqlConn conn = Open();
  ASSERT_TRUE(conn.Exec("insert into sample (name, age) values (?, ?)", "a", 3));
  Sample s;
  // A column the record lacks: refused by the strict read, passed over by
  // the tolerant one.
  Error strict = conn.QueryRow(s, "select id, name, amount from sample");
  ASSERT_TRUE(strict);
  // The message has to name the column that found no field, so the caller can see which one to
  // drop or add.
  EXPECT_NE(strict.message().find("amount"), std::string::npos) << strict.message();
  Sample t;
  Error tolerant = conn.QueryRowPartial(t, "select id, name, amount, age from sample");
  ASSERT_FALSE(tolerant) << tolerant.message();
  EXPECT_EQ(t.Name, "a");
  EXPECT_EQ(t.Age, 3);
  // Fewer columns than fields is fine for both.
  Sample u;
  // Fields without a column keep the values they had, so a caller may select just what it needs.
  ASSERT_FALSE(conn.QueryRow(u, "select name from sample"));
  EXPECT_EQ(u.Name, "a");

  // No row: ErrNotFound from both, compared as a value.
  EXPECT_EQ(conn.QueryRow(s, "select id from sample where id = ?", -1), ErrNotFound);
  // Even with a column the record lacks, the tolerant read reports the missing row.
  EXPECT_EQ(conn.QueryRowPartial(s, "select id, amount from sample where id = ?", -1), ErrNotFound);
  EXPECT_EQ(ErrNotFound.message(), "sql: no rows in result set");

  // Starts at a value no count can have, so a read that left it untouched would show.
  std::int64_t count = -1;
  ASSERT_FALSE(conn.QueryRow(count, "select count(*) from sample where name = ?", "a"));
  EXPECT_EQ(count, 1);
}

TEST_F(SqlConnTest, RefusesArgumentCountMismatchAndCarriesServerErrors) {
  SqlConn conn = Open();
  // Two placeholders and one argument: the message states both numbers.
  auto few = conn.Exec("insert into sample (name, age) values (?, ?)", "a");
  ASSERT_FALSE(few.has_value());
  EXPECT_EQ(few.error().message(), "sql: expected 2 arguments, got 1");
  auto many = conn.QueryRows("select * from sample where id = ?", 1, 2);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message(), "sql: expected 1 arguments, got 2");
  // "?" inside a string literal is no placeholder.
  auto literal = conn.QueryRows("select '?' q");
  ASSERT_TRUE(literal.has_value()) << literal.error().message();
  EXPECT_EQ(std::get<std::string>(literal->at(0).at("q")), "?");

  ASSERT_TRUE(conn.Exec("insert into sample (name) values (?)", "dup"));
  // The key uk_name makes the second insert fail, and the server's own wording must reach the
  // caller.
  auto dup = conn.Exec("insert into sample (name) values (?)", "dup");
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().message().find("Duplicate entry 'dup'"), std::string::npos) << dup.error().message();
  auto missing = conn.QueryRows("select * from no_such_table");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("no_such_table' doesn't exist"), std::string::npos);
  auto empty = conn.QueryRows("");
  EXPECT_FALSE(empty.has_value());
}

// The function passed to Transact decides the outcome: an empty Error commits, a set one rolls
// back and is handed to the caller. An Error tests true when it holds a failure, so ASSERT_FALSE
// means success.
TEST_F(SqlConnTest, TransactionsCommitOrRollBack) {
  SqlConn conn = Open();
  Error ok = conn.Transact([](const Session& tx) -> Error {
    if (auto r = tx.Exec("insert into sample (name) values (?)", "kept"); !r) {
      return r.error();
    }
    std::int64_t n = 0;
    return tx.QueryRow(n, "select count(*) from sample");
  });
  ASSERT_FALSE(ok) << ok.message();

  Error failed = conn.Transact([](const Session& tx) -> Error {
    if (auto r = tx.Exec("insert into sample (name) values (?)", "dropped"); !r) {
      return r.error();
    }
    Sample s;
    // No row has the id -1, so ErrNotFound ends the transaction after its insert has succeeded,
    // which is what puts the rollback to the test.
    return tx.QueryRow(s, "select id from sample where id = -1");
  });
  EXPECT_EQ(failed, ErrNotFound);  // fn's own error comes back unchanged

  // Had the second insert survived, the list would read "kept,dropped".
  EXPECT_EQ(Trim(testsupport::MysqlQuery(db_, "select group_concat(name order by id) from sample")), "kept");
}

TEST_F(SqlConnTest, SelectForUpdateHoldsTheRowUntilTheEnd) {
  SqlConn conn = Open();
  ASSERT_TRUE(conn.Exec("insert into sample (name) values (?)", "locked"));
  Error e = conn.Transact([&](const Session& tx) -> Error {
    Sample s;
    // The clause "for update" locks the row until this transaction ends.
    if (Error err = tx.QueryRowPartial(s, "select id, name from sample where name = ? for update", "locked")) {
      return err;
    }
    // Another connection cannot take the same row meanwhile.
    Error other = conn.Transact([](const Session& tx2) -> Error {
      Sample t;
      // This inner transaction runs on a second connection, since the outer one still holds the
      // first. With nowait the server refuses at once, so the test does not sit through the lock
      // timeout.
      return tx2.QueryRowPartial(t, "select id from sample where name = ? for update nowait", "locked");
    });
    EXPECT_TRUE(other);
    EXPECT_NE(other.message().find("Lock wait timeout"), std::string::npos) << other.message();
    // An empty Error commits, and the commit releases the lock for the last check.
    return {};
  });
  ASSERT_FALSE(e) << e.message();
  // Released after the commit.
  Error after = conn.Transact([](const Session& tx) -> Error {
    Sample t;
    return tx.QueryRowPartial(t, "select id from sample where name = ? for update nowait", "locked");
  });
  EXPECT_FALSE(after) << after.message();
}

TEST_F(SqlConnTest, BrokenConnectionIsReplaced) {
  // One connection in the pool means the next statement is bound to meet the one that was killed.
  SqlConn conn = Open("parseTime=true", PoolOptions{.max_open = 1, .max_idle = 1});
  std::int64_t first = 0;
  ASSERT_FALSE(conn.QueryRow(first, "select connection_id()"));
  // The session is ended from outside, so the pool does not learn of it until it uses the
  // connection again.
  testsupport::MysqlQuery("", "KILL " + std::to_string(first));
  std::int64_t second = 0;
  Error e = conn.QueryRow(second, "select connection_id()");
  ASSERT_FALSE(e) << e.message();
  // A different id shows that a new connection took over, and the caller saw no error on the way.
  EXPECT_NE(second, first);
}

TEST_F(SqlConnTest, EarlyStopLeavesTheConnectionUsable) {
  SqlConn conn = Open("parseTime=true", PoolOptions{.max_open = 1, .max_idle = 1});
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(conn.Exec("insert into sample (name) values (?)", "n" + std::to_string(i)));
  }
  std::string name;
  // The result has 50 rows and one is taken. The other 49 must be cleared off before the single
  // connection can carry the next statement.
  ASSERT_FALSE(conn.QueryRow(name, "select name from sample order by id"));
  EXPECT_EQ(name, "n0");
  ASSERT_TRUE(conn.Exec("select name from sample"));  // rows nobody reads
  ASSERT_FALSE(conn.QueryRow(name, "select name from sample order by id desc"));  // same statement text again
  EXPECT_EQ(name, "n49");
  // Repeats the first query's text after others have run, so a statement kept from the first time
  // must start again at row one.
  ASSERT_FALSE(conn.QueryRow(name, "select name from sample order by id"));
  EXPECT_EQ(name, "n0");
  auto rows = conn.QueryRows("select name from sample");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // A full read still delivers all 50 rows after the early stops.
  EXPECT_EQ(rows->size(), 50u);
}

TEST_F(SqlConnTest, AcquireWaitIsBounded) {
  // One connection and a wait of 200 ms: a second user has to give up soon and must not block for
  // good.
  SqlConn conn = Open("parseTime=true", PoolOptions{.max_open = 1, .max_idle = 1,
                                                    .acquire_timeout = std::chrono::milliseconds(200)});
  Error inner;
  Error outer = conn.Transact([&](const Session&) -> Error {
    // The only connection is held here: another statement must give up.
    std::thread t([&] {
      // Runs on another thread while the transaction holds the connection. Its result is read
      // after the join, so inner needs no lock.
      auto r = conn.QueryRows("select 1");
      inner = r ? Error() : r.error();
    });
    // The join stays inside the transaction; leaving earlier would free the connection and let the
    // query succeed.
    t.join();
    return {};
  });
  // The failed wait must not spoil the transaction that was holding the connection.
  ASSERT_FALSE(outer);
  ASSERT_TRUE(inner);
  EXPECT_NE(inner.message().find("no free connection"), std::string::npos) << inner.message();
  // Free again afterwards.
  EXPECT_TRUE(conn.QueryRows("select 1").has_value());
}

TEST(SqlConnDown, OpenIsLazyAndFailuresSurfaceQuickly) {
  // Nothing listens on a freshly freed port.
  int port = testsupport::FreePort();
  auto conn = SqlConn::Open("u:p@tcp(127.0.0.1:" + std::to_string(port) + ")/db?timeout=1s", {}, LogStyle::kNone);
  // Opening makes no connection, so it succeeds and the failure appears at the first statement.
  ASSERT_TRUE(conn.has_value());
  auto r = conn->QueryRows("select 1");
  ASSERT_FALSE(r.has_value());
  // The address in the message tells which server could not be reached.
  EXPECT_NE(r.error().message().find("127.0.0.1"), std::string::npos) << r.error().message();

  // A server that accepts and never speaks: the connect timeout ends it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The system completes incoming connections for a listening socket even though accept is not
  // called here, so the client connects and then waits for a greeting that does not come.
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof(addr);
  // The socket was bound with port 0, which lets the system choose; this call finds out which port
  // it took.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto silent = SqlConn::Open("u:p@tcp(127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                  ")/db?timeout=1s&readTimeout=1s",
                              {}, LogStyle::kNone);
  ASSERT_TRUE(silent.has_value());
  auto start = std::chrono::steady_clock::now();
  auto s = silent->QueryRows("select 1");
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(s.has_value());
  // The limit is much larger than the timeouts of 1 s, to leave room for repeated attempts and a
  // busy machine. It guards against an endless wait and measures no exact time.
  EXPECT_LT(took, std::chrono::seconds(15)) << s.error().message();
}

TEST(SqlConnDown, WrongPasswordIsTheServersRefusal) {
  // A real user with a wrong password, so the refusal comes from the server's login check and not
  // from the network.
  auto conn = SqlConn::Open(testsupport::Env("VX_MYSQL_USER") + ":Wr0ng-Pass@tcp(" +
                                testsupport::Env("VX_MYSQL_ADDR") + ")/mysql",
                            {}, LogStyle::kNone);
  ASSERT_TRUE(conn.has_value());
  auto r = conn->QueryRows("select 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("Access denied"), std::string::npos) << r.error().message();
  // The error may quote the server but must not repeat the password from the connection string.
  EXPECT_EQ(r.error().message().find("Wr0ng-Pass"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SqlConnTest, StatementsAreLoggedWithArgumentsAndDurationButNoPassword) {
  // No log style is passed here, unlike in the fixture's Open, so the default applies.
  auto conn = SqlConn::Open(sqltest::Dsn(db_, "parseTime=true"));  // structured logging
  ASSERT_TRUE(conn.has_value());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(conn->Exec("insert into sample (name, age) values (?, ?)", "logged", 5));
  auto bad = conn->QueryRows("select * from no_such_table where id = ?", 7);
  auto down = SqlConn::Open("u:Pw0rd-XYZ@tcp(127.0.0.1:" + std::to_string(testsupport::FreePort()) + ")/db");
  ASSERT_TRUE(down.has_value());
  ASSERT_FALSE(down->QueryRows("select ?", "x").has_value());
  std::string out = testsupport::CapturedStdout();
  EXPECT_FALSE(bad.has_value());
  // The backslashes belong to the expected text: the statement sits inside a JSON string, where
  // the quotes around an argument are escaped.
  EXPECT_NE(out.find(R"(insert into sample (name, age) values (?, ?), args: [\"logged\", 5], duration: )"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"level\":\"error\""), std::string::npos) << out;
  EXPECT_NE(out.find("no_such_table' doesn't exist"), std::string::npos) << out;
  // The failed connection was opened from a string that contains this password, so its error log
  // is a likely place for it to slip out.
  EXPECT_EQ(out.find("Pw0rd"), std::string::npos) << out;
  EXPECT_EQ(out.find(testsupport::Env("VX_MYSQL_PASS")), std::string::npos) << out;
}

}  // namespace

namespace {

// Eight threads share three connections, so threads must wait for one another, and a statement may
// run on a different connection from the one before it.
TEST_F(SqlConnTest, ConcurrentStatementsShareABoundedPool) {
  SqlConn conn = Open("parseTime=true", PoolOptions{.max_open = 3, .max_idle = 3});
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "t" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        if (!conn.Exec("insert into sample (name, age) values (?, ?)", name + "-" + std::to_string(i), t)) {
          ++failures;
        }
        std::int64_t n = -1;
        // Each thread writes its own number as age, so the others do not affect its count: after
        // the insert with i = 4 it must find 5 rows, whichever connection answers.
        if (conn.QueryRow(n, "select count(*) from sample where age = ?", t) || n != i + 1) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 40 inserts each must leave 320 rows.
  EXPECT_EQ(Trim(testsupport::MysqlQuery(db_, "select count(*) from sample")), std::to_string(kThreads * kEach));
  // Asks the server how many sessions are on this test's database, which checks the limit without
  // relying on the pool's own figures.
  int open = std::stoi(Trim(testsupport::MysqlQuery(
      "", "select count(*) from information_schema.processlist where db = '" + db_ + "'")));
  EXPECT_LE(open, 3);
  // The pool is still in scope and may keep idle connections, so at least one must be found; zero
  // would mean that the query missed them.
  EXPECT_GE(open, 1);
}

}  // namespace
