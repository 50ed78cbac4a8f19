#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/sql/conn.h"
#include "platform/sql/scan.h"
#include "platform/sql/value.h"

// The object-relational mapper over a SQL connection's pool, records mapped
// by the snake case of their member names, tables named by the record's
// TableName() or else by the snake case of its type name.
//
//   auto db = platform::sql::Engine::Over(conn);                // conn's pool
//   db.ShowSql(true);                                           // echo on stdout
//   auto rows = db.QueryRows("select * from t where a = ?", 1);  // vector<Row>
//   QrOrm qr;  auto found = db.Where("user_id = ? and del_flag = 0", uid).Get(qr);
//   std::int64_t target = 0;
//   db.Table("t").Cols("target").Where("user_id = ?", uid).Get(target);
//   db.Insert(rec);                // Id 0: column left out, new key written back
//   db.UpdateById(id, rec);        // every column but id
//
// The table name of a record type T, in order of preference:
//   1. rec.TableName() (static or const member function returning text);
//   2. SnakeCase(T::kTypeName) when T declares
//      `static constexpr std::string_view kTypeName = "VorlixMktPartTimeUser";`;
//   3. SnakeCase of T's unqualified C++ type name, as the compiler spells it.
// A member named Id of type std::int64_t is the auto-increment primary key
// (column "id"). On insert and update a zero DateTime is written as NULL; a
// NULL column reads as the field's zero value.
namespace platform::sql {

class TemplateSet;  // platform/sql/template.h

namespace detail {

template <class T>
constexpr std::string_view CompilerTypeName() {
  std::string_view p = __PRETTY_FUNCTION__;  // "... [with T = ns::Name; ...]"
  auto start = p.find("T = ") + 4;
  auto end = p.find_first_of(";]", start);
  std::string_view full = p.substr(start, end - start);
  auto colon = full.rfind("::");
  return colon == std::string_view::npos ? full : full.substr(colon + 2);
}

template <class T>
concept HasTableName = requires(const T& t) {
  { t.TableName() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasTypeName = requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};

template <class T>
std::string TableOf(const T& rec) {
  if constexpr (HasTableName<T>) {
    return std::string(std::string_view(rec.TableName()));
  } else if constexpr (HasTypeName<T>) {
    return SnakeCase(T::kTypeName);
  } else {
    return SnakeCase(CompilerTypeName<T>());
  }
}

// "`name`", a backquote inside doubled.
std::string Quote(std::string_view name);

template <class T>
constexpr bool kHasIntId = requires(T& t) {
  requires std::is_same_v<decltype(t.Id), std::int64_t>;
};

// Field value as an argument: a zero DateTime (plain or inside Nullable)
// becomes NULL.
template <class F>
Arg FieldArg(const F& v) {
  if constexpr (std::is_same_v<F, DateTime>) {
    return v.IsZero() ? Arg() : Arg(v);
  } else if constexpr (std::is_same_v<F, Nullable<DateTime>>) {
    return v.valid && !v.value.IsZero() ? Arg(v.value) : Arg();
  } else {
    return Arg(v);
  }
}

}  // namespace detail

class EngineState;

// A statement being built: table, columns, condition. Made by Engine::Table,
// Engine::Where; used once.
class Query {
 public:
  explicit Query(std::shared_ptr<const EngineState> engine) : engine_(std::move(engine)) {}

  Query& Table(std::string name) {
    table_ = std::move(name);
    return *this;
  }
  // Selected columns, each a plain column name ("target").
  template <class... S>
  Query& Cols(const S&... names) {
    (cols_.push_back(std::string(std::string_view(names))), ...);
    return *this;
  }
  // A condition with positional arguments; several are joined by AND.
  template <class... A>
  Query& Where(std::string_view cond, const A&... args) {
    if (!where_.empty()) {
      where_ = "(" + where_ + ") AND (" + std::string(cond) + ")";
    } else {
      where_ = std::string(cond);
    }
    (args_.push_back(Arg(args)), ...);
    return *this;
  }

  // At most one row (LIMIT 1) into dest: a record (its columns selected) or a
  // single value (the Cols given). No row: false, dest reset to zero, no
  // error.
  template <class T>
  Result<bool> Get(T& dest) {
    if constexpr (detail::kDescribed<T>) {
      std::string table = table_.empty() ? detail::TableOf(dest) : table_;
      std::string cols;
      if (cols_.empty()) {
        for (const auto& c : ColumnNames<T>(Naming::kSnakeName)) {
          cols += (cols.empty() ? "" : ",") + detail::Quote(c);
        }
      } else {
        cols = JoinCols();
      }
      RecordSink<T> sink(dest, false, Naming::kSnakeName);
      if (Error e = RunSelect(cols, table, &sink)) {
        return Fail(e);
      }
      if (!sink.found()) {
        dest = T{};
      }
      return sink.found();
    } else {
      if (cols_.empty() || table_.empty()) {
        return Fail("sql: a single-value Get needs Table and Cols");
      }
      ScalarSink<T> sink(dest);
      if (Error e = RunSelect(JoinCols(), table_, &sink)) {
        return Fail(e);
      }
      if (!sink.found()) {
        dest = T{};
      }
      return sink.found();
    }
  }

 private:
  std::string JoinCols() const;
  Error RunSelect(const std::string& cols, const std::string& table, RowSink* sink) const;

  std::shared_ptr<const EngineState> engine_;
  std::string table_;
  std::vector<std::string> cols_;
  std::string where_;
  Args args_;
};

// The mapper's engine. Copies share one pool and one template set; safe for
// concurrent use.
class Engine {
 public:
  // Over conn's pool: its connections, breaker, guard and deadline handling.
  // The engine's statements are logged only as ShowSql says, whatever conn's
  // own log style.
  static Engine Over(const SqlConn& conn);
  // A pool of its own: parses the DSN; connects only when a statement first
  // needs it.
  static Result<Engine> Open(std::string_view dsn, PoolOptions options = {});

  // Echo every statement with its arguments and duration on standard output.
  // Statements through the SqlConn the engine is over are not echoed.
  void ShowSql(bool on) const;

  // Raw SQL.
  template <class... A>
  Result<std::vector<Row>> QueryRows(std::string_view query, const A&... args) const {
    return QueryRowsArgs(query, Args{Arg(args)...});
  }
  Result<std::vector<Row>> QueryRowsArgs(std::string_view query, const Args& args) const;
  template <class... A>
  Result<ExecResult> Exec(std::string_view query, const A&... args) const {
    return ExecArgs(query, Args{Arg(args)...});
  }
  Result<ExecResult> ExecArgs(std::string_view query, const Args& args) const;
  // The first row of a raw query into a record (unknown columns passed over).
  // No row: false, dest untouched, no error.
  template <class T, class... A>
  Result<bool> QueryRecord(T& dest, std::string_view query, const A&... args) const {
    RecordSink<T> sink(dest, false, Naming::kSnakeName);
    if (Error e = Run(query, Args{Arg(args)...}, &sink, nullptr)) {
      return Fail(e);
    }
    return sink.found();
  }

  // The condition builder.
  Query Table(std::string name) const { return std::move(Query(state_).Table(std::move(name))); }
  template <class... A>
  Query Where(std::string_view cond, const A&... args) const {
    return std::move(Query(state_).Where(cond, args...));
  }

  // Inserts every column; a zero Id is left out and the new key written back.
  template <class T>
  Result<ExecResult> Insert(T& rec) const {
    const auto& names = ColumnNames<T>(Naming::kSnakeName);
    std::string cols, marks;
    Args args;
    bool skip_id = false;
    if constexpr (detail::kHasIntId<T>) {
      skip_id = rec.Id == 0;
    }
    size_t i = 0;
    ForEachField(rec, [&](const FieldInfo& f, const auto& member) {
      const std::string& col = names[i++];
      if (skip_id && f.name == "Id") {
        return;
      }
      cols += (cols.empty() ? "" : ",") + detail::Quote(col);
      marks += marks.empty() ? "?" : ",?";
      args.push_back(detail::FieldArg(member));
    });
    std::string q = "INSERT INTO " + detail::Quote(detail::TableOf(rec)) + " (" + cols + ") VALUES (" + marks + ")";
    auto r = ExecArgs(q, args);
    if constexpr (detail::kHasIntId<T>) {
      if (r && skip_id) {
        rec.Id = r->LastInsertId;
      }
    }
    return r;
  }

  // Updates the row whose id is given, writing every column but Id.
  template <class T>
  Result<ExecResult> UpdateById(std::int64_t id, const T& rec) const {
    const auto& names = ColumnNames<T>(Naming::kSnakeName);
    std::string sets;
    Args args;
    size_t i = 0;
    ForEachField(rec, [&](const FieldInfo& f, const auto& member) {
      const std::string& col = names[i++];
      if (f.name == "Id") {
        return;
      }
      sets += (sets.empty() ? "" : ",") + detail::Quote(col) + " = ?";
      args.push_back(detail::FieldArg(member));
    });
    args.push_back(Arg(id));
    return ExecArgs("UPDATE " + detail::Quote(detail::TableOf(rec)) + " SET " + sets + " WHERE `id` = ?", args);
  }

  // The SQL templates (set at start-up; the last set given wins).
  void SetTemplates(std::shared_ptr<const TemplateSet> set) const;
  std::shared_ptr<const TemplateSet> Templates() const;

  // The statement the builder and the raw calls end in.
  Error Run(std::string_view query, const Args& args, RowSink* sink, ExecResult* result) const;

  // The pooled connection the engine's statements run on (for transactions on
  // the mapper's pool, logged as the engine's).
  const SqlConn& conn() const;

 private:
  explicit Engine(std::shared_ptr<EngineState> s) : state_(std::move(s)) {}
  std::shared_ptr<EngineState> state_;
};

}  // namespace platform::sql
