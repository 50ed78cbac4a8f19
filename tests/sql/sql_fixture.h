#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/support/support.h"

namespace sqltest {

// A fresh, empty database on the test MariaDB holding the given tables.
inline std::string FreshDatabase(const std::string& ddl) {
  static std::atomic<int> n{0};
  std::string name = "sqltest_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  testsupport::MysqlQuery("", "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name +
                                  " CHARACTER SET utf8mb4;");
  testsupport::MysqlQuery(name, ddl);
  return name;
}

// The DSN of a database with loc and extra parameters of our choice.
inline std::string Dsn(const std::string& db, const std::string& params) {
  return testsupport::Env("VX_MYSQL_USER") + ":" + testsupport::Env("VX_MYSQL_PASS") + "@tcp(" +
         testsupport::Env("VX_MYSQL_ADDR") + ")/" + db + "?" + params;
}

}  // namespace sqltest
