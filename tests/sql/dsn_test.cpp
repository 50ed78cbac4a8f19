/*
 * Table-driven tests feed text to the DSN and duration parsers and compare what comes back. One
 * table holds sources that must parse, with the value wanted for each field, and another holds
 * sources that must be refused, with a word the error has to name. Two more tests cover the
 * printable form without the password and the duration syntax that the timeout parameters also
 * use. Nothing here opens a connection, so the tests need no server.
 */
#include "platform/sql/dsn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::sql::Dsn;
using platform::sql::ParseDsn;
using platform::sql::ParseDuration;

TEST(Dsn, ParsesWellFormedSources) {
  struct Case {
    std::string dsn;
    std::string user, password, net, host;
    int port;
    std::string socket, db;
    bool parse_time;
    std::string loc;
    std::chrono::milliseconds timeout, read_timeout;
  };
  const std::vector<Case> cases = {
      {"root:secret@tcp(10.0.0.5:3307)/app?charset=utf8mb4&parseTime=true&loc=Local", "root", "secret", "tcp",
       "10.0.0.5", 3307, "", "app", true, "Local", 10s, 30s},
      {"u:p@tcp(db.local)/x", "u", "p", "tcp", "db.local", 3306, "", "x", false, "Local", 10s, 30s},
      {"u:p@/x", "u", "p", "tcp", "127.0.0.1", 3306, "", "x", false, "Local", 10s, 30s},
      {"u@unix(/run/mysqld/mysqld.sock)/x?loc=UTC", "u", "", "unix", "localhost", 3306, "/run/mysqld/mysqld.sock",
       "x", false, "UTC", 10s, 30s},
      // Passwords may hold ':', '@', '/', '?' and '('.
      {"u:p:a@s/s?(x@tcp(h:1)/db?timeout=5s&readTimeout=500ms", "u", "p:a@s/s?(x", "tcp", "h", 1, "", "db", false,
       "Local", 5s, 500ms},
      {"u:p@tcp([::1]:3310)/db?loc=Asia%2FShanghai&timeout=1m30s", "u", "p", "tcp", "::1", 3310, "", "db", false,
       "Asia/Shanghai", 90s, 30s},
      {"u:p@tcp(h:3306)/db?loc=Asia/Shanghai&parseTime=1&collation=utf8mb4_general_ci", "u", "p", "tcp", "h", 3306,
       "", "db", true, "Asia/Shanghai", 10s, 30s},
      {"u:p@tcp(h:3306)/", "u", "p", "tcp", "h", 3306, "", "", false, "Local", 10s, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto d = ParseDsn(c.dsn);
    // An ASSERT leaves the whole test at the first refused source, because the checks below read
    // through d and need a value. The EXPECT lines go on, so one run shows every wrong field of a
    // case.
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->user, c.user);
    EXPECT_EQ(d->password, c.password);
    EXPECT_EQ(d->net, c.net);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->socket, c.socket);
    EXPECT_EQ(d->dbname, c.db);
    EXPECT_EQ(d->parse_time, c.parse_time);
    EXPECT_EQ(d->loc.name(), c.loc);
    EXPECT_EQ(d->timeout, c.timeout);
    EXPECT_EQ(d->read_timeout, c.read_timeout);
  }
}

TEST(Dsn, RefusesMalformedSourcesWithoutEchoingThePassword) {
  struct Case {
    std::string dsn;
    std::string names;  // what the error must mention
  };
  // The password is the same in these rows so that one search can look for it in each message.
  // Most rows break a single part of an otherwise good source, such as port 99999, which is above
  // the 65535 limit of TCP.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"u:Pw0rd-XYZ@tcp(h:3306)", "/"},
      {"u:Pw0rd-XYZ@tcp(h:3306/db", "unclosed"},
      {"u:Pw0rd-XYZ@tcp(h:99999)/db", "port"},
      {"u:Pw0rd-XYZ@tcp(h:abc)/db", "port"},
      {"u:Pw0rd-XYZ@udp(h:1)/db", ""},
      {"u:Pw0rd-XYZ/db", ""},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?parseTime=maybe", "parseTime"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?loc=Mars/Olympus", "loc"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?loc=../../etc/passwd", "loc"},
      // Folders of the zone database are not zones (reading one used to throw).
      {"u:Pw0rd-XYZ@tcp(h:1)/db?loc=Asia%2F", "loc"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?loc=America", "loc"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?timeout=5", "timeout"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?readTimeout=-1s", "readTimeout"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?writeTimeout=fast", "writeTimeout"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?sql_mode=ANSI", "sql_mode"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?charset", "charset"},
      {"u:Pw0rd-XYZ@tcp(h:1)/db?loc=%ZZ", "loc"},
      {"u:Pw0rd-XYZ@unix/db", "unix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto d = ParseDsn(c.dsn);
    ASSERT_FALSE(d.has_value());
    const std::string& msg = d.error().message();
    EXPECT_TRUE(msg.starts_with("invalid DSN: ")) << msg;
    EXPECT_NE(msg.find(c.names), std::string::npos) << msg;
    // Searching for just the start of the password also catches a message that quotes only a piece
    // of it.
    EXPECT_EQ(msg.find("Pw0rd"), std::string::npos) << msg;
  }
}

TEST(Dsn, RedactedFormHidesThePassword) {
  auto d = ParseDsn("svc:Pw0rd-XYZ@tcp(db:3306)/app?loc=UTC");
  ASSERT_TRUE(d.has_value());
  // The parameters are dropped along with the password: ?loc=UTC is in the source but not in the
  // wanted text.
  EXPECT_EQ(d->Redacted(), "svc:***@tcp(db:3306)/app");
}

TEST(Dsn, ParsesDurations) {
  struct Case {
    std::string text;
    std::optional<std::chrono::nanoseconds> want;
  };
  // Units add up, so 1h2m3s is 3600 + 120 + 3 = 3723 seconds. A bare number is refused unless it
  // is 0, and nullopt marks text that must give no duration, such as a sign, a unit without a
  // number, a second decimal point or the unknown unit d.
  const std::vector<Case> cases = {
      {"0", 0ns},          {"5s", 5s},         {"500ms", 500ms}, {"1.5s", 1500ms},  {"1m30s", 90s},
      {"2h", 2h},          {"250us", 250us},   {"10ns", 10ns},   {"1h2m3s", 3723s}, {"", std::nullopt},
      {"5", std::nullopt}, {"-1s", std::nullopt}, {"s", std::nullopt}, {"1.2.3s", std::nullopt},
      {"3d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDuration(c.text), c.want);
  }
}

}  // namespace
