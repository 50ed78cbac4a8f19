/*
 * Runs statements either straight through a Core or inside a transaction tied to one connection.
 * The Session helpers turn the virtual Run into results, so they work the same in both cases.
 * Core::Transact asks the breaker, has Begin open the transaction, calls fn with a TxSession, and
 * leaves Finish to commit or roll back. Ownership of the Handle passes from Begin to Transact to
 * Finish, while TxSession only borrows it.
 */
#include "platform/sql/conn.h"

#include "platform/sql/core.h"

namespace platform::sql {

// A transaction's statements, all on the one connection it holds.
class TxSession final : public Session {
 public:
  TxSession(Core& core, LogStyle style, Core::Handle& h) : core_(core), style_(style), h_(h) {}
  Error Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const override {
    bool broken = false, unsent = false;
    if (Core::DeadlinePassed()) {
      Core::Log(style_, query, args, {}, Core::ErrDeadline());
      return Core::ErrDeadline();
    }
    // A failed statement is not repeated on another connection, because that one would be outside
    // this transaction.
    Error e = core_.ThroughBreaker(
        [&] { return core_.RunOn(style_, h_, query, args, sink, result, &broken, &unsent); });
    if (e == breaker::ErrServiceUnavailable) {
      Core::Log(style_, query, args, {}, e);
    }
    // Stays set once a statement has broken the connection, so Finish learns of it even if fn
    // ignored the error.
    broken_ = broken_ || broken;
    return e;
  }
  bool broken() const { return broken_; }

 private:
  Core& core_;
  LogStyle style_;
  Core::Handle& h_;
  mutable bool broken_ = false;
};

Result<ExecResult> Session::ExecArgs(std::string_view query, const Args& args) const {
  ExecResult r;
  if (Error e = Run(query, args, nullptr, &r)) {
    return Fail(e);
  }
  return r;
}

Result<std::vector<Row>> Session::QueryRowsArgs(std::string_view query, const Args& args) const {
  RowsSink sink;
  if (Error e = Run(query, args, &sink, nullptr)) {
    return Fail(e);
  }
  return std::move(sink.rows());
}

Result<SqlConn> SqlConn::Open(std::string_view dsn, PoolOptions options, LogStyle log) {
  auto parsed = ParseDsn(dsn);
  if (!parsed) {
    return Fail(parsed.error());
  }
  return SqlConn(std::make_shared<Core>(std::move(*parsed), options), std::make_shared<LogCell>(log));
}

const Dsn& SqlConn::dsn() const { return core_->dsn(); }

void SqlConn::SetGuard(Guard guard) { core_->SetGuard(std::move(guard)); }

Error SqlConn::Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const {
  return core_->Run(log_->load(), query, args, sink, result);
}

Error SqlConn::Transact(const std::function<Error(const Session&)>& fn) const {
  // The style is read once, so the whole transaction logs in the same one even if the cell changes
  // meanwhile.
  return core_->Transact(log_->load(), fn);
}

// Takes a connection and starts a transaction on it; a reused connection
// found dead is replaced once.
Error Core::Begin(LogStyle style, std::unique_ptr<Handle>& h) {
  bool fresh = false;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto got = Acquire(fresh, &reused);
    if (!got) {
      Log(style, "START TRANSACTION", {}, {}, got.error());
      return got.error();
    }
    bool broken = false;
    Error e = Simple(**got, "START TRANSACTION", &broken);
    if (!e) {
      h = std::move(*got);
      return {};
    }
    Release(std::move(*got), broken);
    Log(style, "START TRANSACTION", {}, {}, e);
    // Only a reused connection that broke on the first attempt earns a second, with fresh set for
    // Acquire. An error on an unbroken connection, or any error on the second attempt, is
    // returned.
    if (broken && reused && attempt == 0) {
      fresh = true;
      continue;
    }
    return e;
  }
}

Error Core::Transact(LogStyle style, const std::function<Error(const Session&)>& fn) {
  if (DeadlinePassed()) {
    Log(style, "START TRANSACTION", {}, {}, ErrDeadline());
    return ErrDeadline();
  }
  // The breaker judges the start; the statements inside pass it one by one.
  auto promise = breaker_.Allow();
  if (!promise) {
    Log(style, "START TRANSACTION", {}, {}, promise.error());
    return promise.error();
  }
  std::unique_ptr<Handle> h;
  if (Error e = Begin(style, h)) {
    Acceptable(e) ? promise->Accept() : promise->Reject();
    return e;
  }
  promise->Accept();

  TxSession tx(*this, style, *h);
  Error result;
  try {
    result = fn(tx);
  } catch (...) {
    // The caller gets the exception, so the outcome of ROLLBACK is ignored and the connection is
    // released as broken either way.
    bool broken = false;
    Simple(*h, "ROLLBACK", &broken);
    Release(std::move(h), true);
    throw;
  }
  return Finish(style, std::move(h), result, tx.broken());
}

// Ends the transaction as fn's result says: rolled back after an error,
// committed otherwise. The connection goes back to the pool unless it broke
// or the end failed.
Error Core::Finish(LogStyle style, std::unique_ptr<Handle> h, const Error& result, bool broken) {
  if (result) {
    if (!broken) {
      Error rb = Simple(*h, "ROLLBACK", &broken);
      if (rb) {
        Log(style, "ROLLBACK", {}, {}, rb);
        // A connection whose ROLLBACK failed may still hold the open transaction, so it must not
        // be reused. The caller still receives fn's own error.
        broken = true;
      }
    }
    Release(std::move(h), broken);
    return result;
  }
  // fn can return success although the connection broke on the way. COMMIT is not sent then, and
  // the caller gets an error instead of a false success.
  Error commit = broken ? Error("sql: connection lost inside the transaction") : Simple(*h, "COMMIT", &broken);
  if (commit) {
    Log(style, "COMMIT", {}, {}, commit);
    if (!broken) {
      Simple(*h, "ROLLBACK", &broken);
    }
    Release(std::move(h), true);
    return commit;
  }
  Release(std::move(h), broken);
  return {};
}

}  // namespace platform::sql
