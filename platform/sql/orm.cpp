/*
 * Implements the mapper's non-template half: it assembles the SELECT text and forwards statements
 * to a SqlConn. Copies of an Engine point to one EngineState, so a change of echo or templates
 * through one copy shows in the others, even though those methods are const.
 */
#include "platform/sql/orm.h"

#include <mutex>

#include "platform/sql/core.h"

namespace platform::sql {

class EngineState {
 public:
  explicit EngineState(SqlConn conn) : conn(std::move(conn)) {}
  SqlConn conn;  // the pool's, with the engine's own log style
  // Guards templates alone; conn is used without it.
  mutable std::mutex mu;
  std::shared_ptr<const TemplateSet> templates;
};

namespace detail {

// For example a`b becomes `a``b`, so a backquote in a name cannot end the quoting early.
std::string Quote(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') {
      out += '`';
    }
  }
  out += '`';
  return out;
}

}  // namespace detail

std::string Query::JoinCols() const {
  std::string out;
  for (const auto& c : cols_) {
    out += (out.empty() ? "" : ",") + detail::Quote(c);
  }
  return out;
}

// cols must arrive already quoted, while table is quoted here. where_ goes in verbatim, its ?
// marks filled from args_ in the order the Where calls added them.
Error Query::RunSelect(const std::string& cols, const std::string& table, RowSink* sink) const {
  std::string q = "SELECT " + cols + " FROM " + detail::Quote(table);
  if (!where_.empty()) {
    q += " WHERE " + where_;
  }
  q += " LIMIT 1";
  return engine_->conn.Run(q, args_, sink, nullptr);
}

Engine Engine::Over(const SqlConn& conn) {
  // Shares the pool but gets a new log cell, so ShowSql leaves conn's own logging unchanged.
  SqlConn own(conn.core_, std::make_shared<SqlConn::LogCell>(LogStyle::kNone));
  return Engine(std::make_shared<EngineState>(std::move(own)));
}

Result<Engine> Engine::Open(std::string_view dsn, PoolOptions options) {
  auto conn = SqlConn::Open(dsn, options, LogStyle::kNone);
  if (!conn) {
    return Fail(conn.error());
  }
  return Over(*conn);
}

void Engine::ShowSql(bool on) const { state_->conn.log_->store(on ? LogStyle::kEcho : LogStyle::kNone); }

Result<std::vector<Row>> Engine::QueryRowsArgs(std::string_view query, const Args& args) const {
  return state_->conn.QueryRowsArgs(query, args);
}

Result<ExecResult> Engine::ExecArgs(std::string_view query, const Args& args) const {
  return state_->conn.ExecArgs(query, args);
}

Error Engine::Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const {
  return state_->conn.Run(query, args, sink, result);
}

void Engine::SetTemplates(std::shared_ptr<const TemplateSet> set) const {
  std::lock_guard lock(state_->mu);
  state_->templates = std::move(set);
}

std::shared_ptr<const TemplateSet> Engine::Templates() const {
  std::lock_guard lock(state_->mu);
  // The returned shared_ptr keeps a set alive for its reader even if SetTemplates replaces it
  // meanwhile.
  return state_->templates;
}

const SqlConn& Engine::conn() const { return state_->conn; }

}  // namespace platform::sql
