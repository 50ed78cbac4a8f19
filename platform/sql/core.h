#pragma once

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/breaker/breaker.h"
#include "platform/sql/conn.h"
#include "platform/sql/dsn.h"

// The pool and the statement runner behind SqlConn and Engine (not for use
// outside platform/sql).
namespace platform::sql {

class Core {
 public:
  Core(Dsn dsn, PoolOptions options);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const Dsn& dsn() const { return dsn_; }
  void SetGuard(SqlConn::Guard guard);

  // Statements slower than this are also logged as slow, whatever the style.
  static constexpr std::chrono::milliseconds kSlowThreshold{500};

  // Whether an outcome says the server is healthy: no error, no row, and the
  // errors a healthy server gives for the data (duplicate key, foreign key,
  // NOT NULL and other constraint or value checks).
  static bool Acceptable(const Error& e);

  // Statements, the connection wait and connecting end at the latest when
  // the thread's call deadline (platform/base/call_deadline.h) passes, with
  // this error. Past the deadline nothing is started.
  static const Error& ErrDeadline();
  static bool DeadlinePassed();

  // One statement on a pooled connection, through the pool's circuit
  // breaker. A reused connection that turns out dead before the statement
  // ran is replaced and the statement tried once more on a new one. style is
  // the caller's: handles sharing the pool log their statements their way.
  Error Run(LogStyle style, std::string_view query, const Args& args, RowSink* sink, ExecResult* result);
  Error Transact(LogStyle style, const std::function<Error(const Session&)>& fn);

  // One connection and its prepared statements (kept by statement text, so a
  // statement run again skips the prepare round trip).
  struct Handle {
    MYSQL* mysql = nullptr;
    std::chrono::steady_clock::time_point born;
    bool zone_set = false;
    int zone_offset = 0;  // the session's time_zone, seconds east of UTC
    // Looked up by the query's view: no copy of the text per statement.
    struct TextHash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, MYSQL_STMT*, TextHash, std::equal_to<>> statements;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
  };
  static constexpr size_t kStatementCache = 64;  // per connection

 private:
  friend class TxSession;

  // A connection for exclusive use: idle one unless fresh, else a new one
  // while under max_open, else wait up to acquire_timeout.
  Result<std::unique_ptr<Handle>> Acquire(bool fresh, bool* reused);
  std::unique_ptr<Handle> TakeIdle(std::unique_lock<std::mutex>& lock);
  void Close(std::unique_ptr<Handle> h, std::unique_lock<std::mutex>& lock);
  void Release(std::unique_ptr<Handle> h, bool broken);
  Result<std::unique_ptr<Handle>> Connect();
  Error FollowZone(Handle& h);

  // Runs the statement on h, logged and guarded. *broken: the connection
  // must not be reused; *unsent: the statement certainly did not run.
  Error RunOn(LogStyle style, Handle& h, std::string_view query, const Args& args, RowSink* sink,
              ExecResult* result, bool* broken, bool* unsent);
  Error Execute(Handle& h, std::string_view query, const Args& args, RowSink* sink, ExecResult* result,
                bool* broken, bool* unsent);
  Error RunPooled(LogStyle style, std::string_view query, const Args& args, RowSink* sink, ExecResult* result);
  Error Begin(LogStyle style, std::unique_ptr<Handle>& h);
  Error Finish(LogStyle style, std::unique_ptr<Handle> h, const Error& result, bool broken);
  Error Simple(Handle& h, const char* query, bool* broken);
  static void Log(LogStyle style, std::string_view query, const Args& args, std::chrono::nanoseconds took,
                  const Error& err);

  // breaker_.Do(fn, Acceptable), without a std::function made per statement.
  template <class F>
  Error ThroughBreaker(F&& fn) {
    auto promise = breaker_.Allow();
    if (!promise) {
      return promise.error();
    }
    Error e = fn();
    if (Acceptable(e)) {
      promise->Accept();
    } else {
      promise->Reject();
    }
    return e;
  }

  Dsn dsn_;
  PoolOptions options_;
  // Every pool has its own breaker: one failing database must not shed the
  // statements of another.
  breaker::Breaker breaker_;
  // Read on every statement without a lock; every guard ever set is kept
  // (they are few, set at start-up), so a statement may still run one that
  // was replaced meanwhile.
  std::atomic<const SqlConn::Guard*> guard_{nullptr};
  std::mutex guard_mu_;
  std::vector<std::unique_ptr<const SqlConn::Guard>> guards_;

  // The session zone's offset for the last second asked about (see
  // FollowZone): unix second << 20 | offset + 2^19, or -1.
  std::atomic<std::int64_t> zone_second_{-1};
  int ZoneOffsetNow();

  // mu_ guards only the idle stack and the counts: liveness checks, connects
  // and closes run outside it. cv_ is signalled only while someone waits.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Handle>> idle_;
  int open_ = 0;
  int waiting_ = 0;
};

}  // namespace platform::sql
