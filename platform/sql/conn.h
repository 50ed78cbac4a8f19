#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/sql/dsn.h"
#include "platform/sql/scan.h"
#include "platform/sql/value.h"

// The SQL layer over MariaDB Connector/C: a lazy, bounded connection pool and
// statements with positional "?" arguments bound as prepared-statement
// parameters.
//
//   auto conn = platform::sql::SqlConn::Open(dsn);              // no connection yet
//   auto r = conn->Exec("update t set a = ? where id = ?", "x", id);  // r->RowsAffected
//   User u;  Error e = conn->QueryRow(u, "select ... where id = ? limit 1", id);
//   if (e == platform::sql::ErrNotFound) { ... }
//   auto rows = conn->QueryRows("select id, name from t");    // vector<Row>
//   Error e = conn->Transact([&](const platform::sql::Session& tx) -> Error {
//     if (auto r = tx.Exec("..."); !r) return r.error();
//     return {};
//   });
namespace platform::sql {

// Initialises the client library; call once in main before starting threads.
// Opening a pool calls it too, so a forgotten call is harmless in a
// single-threaded start-up.
void Init();

// Pool bounds. Every one is finite.
struct PoolOptions {
  int max_open = 64;                                   // connections open at once
  int max_idle = 64;                                   // kept open when returned
  std::chrono::milliseconds acquire_timeout{10000};    // wait for a free connection
  std::chrono::milliseconds max_lifetime{60 * 60000};  // a connection older than this is replaced
};

// How statements are logged.
enum class LogStyle {
  kStructured,  // platform/log info lines (errors at error level), with duration
  kEcho,        // "[SQL] query [args] - 1.2ms" lines on standard output
  kNone,
};

// Statements, row reads and transactions: what SqlConn and a transaction
// have in common. Methods are const and safe for concurrent use on SqlConn;
// a transaction's Session belongs to the function running it.
class Session {
 public:
  virtual ~Session() = default;

  template <class... A>
  Result<ExecResult> Exec(std::string_view query, const A&... args) const {
    return ExecArgs(query, Args{Arg(args)...});
  }
  Result<ExecResult> ExecArgs(std::string_view query, const Args& args) const;

  // One row into dest: a described record (columns matched by the fields'
  // keys) or a single value (first column). Strict: every selected column
  // must match a field. No row: ErrNotFound.
  template <class T, class... A>
  Error QueryRow(T& dest, std::string_view query, const A&... args) const {
    return QueryRowArgs(dest, query, Args{Arg(args)...}, true);
  }
  // Same, but columns without a field are passed over.
  template <class T, class... A>
  Error QueryRowPartial(T& dest, std::string_view query, const A&... args) const {
    return QueryRowArgs(dest, query, Args{Arg(args)...}, false);
  }
  template <class T>
  Error QueryRowArgs(T& dest, std::string_view query, const Args& args, bool strict) const {
    if constexpr (detail::kDescribed<T>) {
      RecordSink<T> sink(dest, strict, Naming::kKey);
      if (Error e = Run(query, args, &sink, nullptr)) {
        return e;
      }
      return sink.found() ? Error() : ErrNotFound;
    } else {
      ScalarSink<T> sink(dest);
      if (Error e = Run(query, args, &sink, nullptr)) {
        return e;
      }
      return sink.found() ? Error() : ErrNotFound;
    }
  }

  // Every row as a map from column name to value; no rows: an empty list.
  template <class... A>
  Result<std::vector<Row>> QueryRows(std::string_view query, const A&... args) const {
    return QueryRowsArgs(query, Args{Arg(args)...});
  }
  Result<std::vector<Row>> QueryRowsArgs(std::string_view query, const Args& args) const;

  // Runs one statement: rows go to sink (when the statement returns any),
  // the counts to result (when given).
  virtual Error Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const = 0;
};

// The server's error number of a failed statement ("Error 1062 (23000): ..."
// gives 1062); 0 for errors that did not come from the server.
unsigned ServerCode(const Error& e);
// A write refused by a unique key (another writer got there first).
inline bool IsDuplicateKey(const Error& e) { return ServerCode(e) == 1062; }

class Core;

// The shared, pooled MySQL connection. Copies share one pool, and so does
// an Engine made over it (Engine::Over).
class SqlConn final : public Session {
 public:
  // Parses the DSN; connects only when a statement first needs it.
  static Result<SqlConn> Open(std::string_view dsn, PoolOptions options = {},
                              LogStyle log = LogStyle::kStructured);

  // Runs fn inside a transaction on one connection: committed when fn returns
  // no error, rolled back (and fn's error returned) otherwise. A commit
  // failure is returned. "select ... for update" inside fn locks its rows
  // until the end.
  Error Transact(const std::function<Error(const Session&)>& fn) const;

  const Dsn& dsn() const;

  Error Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const override;

  // Every statement already passes the pool's own circuit breaker: while the
  // server keeps failing, statements are refused with "circuit breaker is
  // open" without running (no row, duplicate key and other constraint errors
  // count as successes). A guard (when set) is one more wrapper around each
  // statement of the pool, an Engine's over it included, which may refuse it
  // with an error instead of calling it.
  using Guard = std::function<Error(const std::function<Error()>&)>;
  void SetGuard(Guard guard);

 private:
  using LogCell = std::atomic<LogStyle>;
  SqlConn(std::shared_ptr<Core> core, std::shared_ptr<LogCell> log) : core_(std::move(core)), log_(std::move(log)) {}
  friend class Engine;
  std::shared_ptr<Core> core_;
  // How the statements through this handle (and its copies) are logged: a
  // pool is shared by handles that log in different ways.
  std::shared_ptr<LogCell> log_;
};

}  // namespace platform::sql
