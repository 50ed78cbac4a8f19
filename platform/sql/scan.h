#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"
#include "platform/sql/value.h"

// Reading result sets: a RowSink receives the column names and then each row;
// the sinks below fill row maps, described records and single values.
namespace platform::sql {

using Cell = std::optional<Value>;  // nullopt: SQL NULL

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Error OnColumns(const std::vector<std::string>& names) = 0;
  // Set *more = false to stop reading further rows.
  virtual Error OnRow(std::vector<Cell>& cells, bool* more) = 0;
};

// Conversions of a cell into a field. NULL into a plain field gives its zero
// value; NULL into a Nullable clears it. Integers, doubles and texts convert
// into one another when the value fits; anything else is an error naming the
// column.
Error AssignCell(std::string& out, const Cell& c);
Error AssignCell(std::int64_t& out, const Cell& c);
Error AssignCell(double& out, const Cell& c);
Error AssignCell(bool& out, const Cell& c);
Error AssignCell(DateTime& out, const Cell& c);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, std::int64_t>)
Error AssignCell(I& out, const Cell& c) {
  std::int64_t v = 0;
  if (Error e = AssignCell(v, c)) {
    return e;
  }
  if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
    return Error("value " + std::to_string(v) + " out of range");
  }
  out = static_cast<I>(v);
  return {};
}

template <class T>
Error AssignCell(Nullable<T>& out, const Cell& c) {
  if (!c) {
    out = Nullable<T>();
    return {};
  }
  T v{};
  if (Error e = AssignCell(v, c)) {
    return e;
  }
  out = Nullable<T>(std::move(v));
  return {};
}

namespace detail {

Error ColumnError(const std::string& column, const Error& e);
Error UnmatchedColumn(const std::string& column);

template <class T>
constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

}  // namespace detail

// How a record's fields are named as columns.
enum class Naming {
  kKey,        // the field's declared key (Fields<T>()[i].key): the SQL layer
  kSnakeName,  // the snake case of the member name: the object-relational mapper
};

template <class T>
const std::vector<std::string>& ColumnNames(Naming naming) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& f : Fields<T>()) {
      out.push_back(f.key);
    }
    return out;
  }();
  static const std::vector<std::string> snake = [] {
    std::vector<std::string> out;
    for (const auto& f : Fields<T>()) {
      out.push_back(SnakeCase(f.name));
    }
    return out;
  }();
  return naming == Naming::kKey ? keys : snake;
}

// Fills one described record from the first row. Strict: every column must
// name a field, else an error. Tolerant: unknown columns are passed over.
template <class T>
class RecordSink final : public RowSink {
 public:
  RecordSink(T& dest, bool strict, Naming naming) : dest_(dest), strict_(strict), naming_(naming) {}

  Error OnColumns(const std::vector<std::string>& names) override {
    const auto& cols = ColumnNames<T>(naming_);
    column_of_field_.assign(cols.size(), -1);
    for (size_t c = 0; c < names.size(); ++c) {
      bool matched = false;
      for (size_t f = 0; f < cols.size(); ++f) {
        if (cols[f] == names[c]) {
          column_of_field_[f] = static_cast<int>(c);
          matched = true;
          break;
        }
      }
      if (!matched && strict_ && !unmatched_) {
        unmatched_ = detail::UnmatchedColumn(names[c]);
      }
    }
    names_ = names;
    return {};
  }

  Error OnRow(std::vector<Cell>& cells, bool* more) override {
    *more = false;
    found_ = true;
    if (unmatched_) {
      return unmatched_;
    }
    Error err;
    size_t i = 0;
    ForEachField(dest_, [&](const FieldInfo&, auto& member) {
      int c = column_of_field_[i++];
      if (c < 0 || err) {
        return;
      }
      if (Error e = AssignCell(member, cells[static_cast<size_t>(c)])) {
        err = detail::ColumnError(names_[static_cast<size_t>(c)], e);
      }
    });
    return err;
  }

  bool found() const { return found_; }

 private:
  T& dest_;
  bool strict_;
  Naming naming_;
  bool found_ = false;
  Error unmatched_;
  std::vector<int> column_of_field_;
  std::vector<std::string> names_;
};

// Fills one value from the first column of the first row.
template <class T>
class ScalarSink final : public RowSink {
 public:
  explicit ScalarSink(T& dest) : dest_(dest) {}
  Error OnColumns(const std::vector<std::string>& names) override {
    if (names.empty()) {
      return Error("sql: the statement returns no columns");
    }
    name_ = names[0];
    return {};
  }
  Error OnRow(std::vector<Cell>& cells, bool* more) override {
    *more = false;
    found_ = true;
    if (Error e = AssignCell(dest_, cells[0])) {
      return detail::ColumnError(name_, e);
    }
    return {};
  }
  bool found() const { return found_; }

 private:
  T& dest_;
  std::string name_;
  bool found_ = false;
};

// The rows of one result in flat form: the column names once, the cells of
// every row in one vector, row after row (a NULL cell is nullopt). Cheaper
// to fill than one map per row; reads by name as the map form does, where
// of two columns of one name the later one that is not NULL wins.
class RowSet {
 public:
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

  class RowRef {
   public:
    RowRef(const RowSet& set, std::size_t row) : set_(&set), row_(row) {}
    // The value under column; nullptr when the row has none (NULL or no
    // such column).
    const Value* find(std::string_view column) const { return set_->Find(row_, column); }
    // The same, throwing std::out_of_range when there is none.
    const Value& at(std::string_view column) const;
    const Cell& cell(std::size_t column) const { return set_->cell(row_, column); }

   private:
    const RowSet* set_;
    std::size_t row_;
  };

  class Iterator {
   public:
    Iterator(const RowSet& set, std::size_t row) : set_(&set), row_(row) {}
    RowRef operator*() const { return RowRef(*set_, row_); }
    Iterator& operator++() {
      ++row_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return row_ == o.row_; }

   private:
    const RowSet* set_;
    std::size_t row_;
  };

  const std::vector<std::string>& columns() const { return columns_; }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  RowRef operator[](std::size_t row) const { return RowRef(*this, row); }
  RowRef front() const { return RowRef(*this, 0); }
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, rows_); }

  const Cell& cell(std::size_t row, std::size_t column) const { return cells_[row * stride_ + column]; }
  Cell& cell(std::size_t row, std::size_t column) { return cells_[row * stride_ + column]; }
  const Value* Find(std::size_t row, std::string_view column) const;

  // Replaces the columns; drops any rows. Room is made for expected_rows
  // rows, and every row keeps a spare cell, so that neither filling them nor
  // adding one column moves a cell twice.
  void SetColumns(std::vector<std::string> names, std::size_t expected_rows = 0);
  // Moves one row's cells in (as many as there are columns).
  void AppendRow(std::vector<Cell>& cells);
  // Appends a column that is NULL in every row and returns its index.
  std::size_t AddColumn(std::string name);

  // Calls fn(name, value) for every value of row, by column name in byte
  // order, as the row's map would hold them.
  template <class Fn>
  void ForEachByName(std::size_t row, Fn&& fn) const {
    const Cell* cells = cells_.data() + row * stride_;
    for (std::size_t k = 0; k < by_name_.size();) {
      const std::size_t end = run_end_[k];
      for (; k < end; ++k) {
        const Cell& c = cells[by_name_[k]];
        if (c) {
          fn(columns_[by_name_[k]], *c);
          break;
        }
      }
      k = end;
    }
  }

 private:
  void SortNames();

  std::vector<std::string> columns_;
  std::vector<Cell> cells_;
  std::size_t rows_ = 0;
  // Cells per row: the columns and the spare cells not yet made columns.
  std::size_t stride_ = 0;
  // Column indices by name, of one name the later column first, and for
  // each entry the end of its run of equal names.
  std::vector<std::size_t> by_name_;
  std::vector<std::size_t> run_end_;
};

// Collects every row into a RowSet, with room for expected_rows rows.
class RowSetSink final : public RowSink {
 public:
  explicit RowSetSink(std::size_t expected_rows = 0) : expected_rows_(expected_rows) {}
  Error OnColumns(const std::vector<std::string>& names) override;
  Error OnRow(std::vector<Cell>& cells, bool* more) override;
  RowSet& rows() { return rows_; }

 private:
  std::size_t expected_rows_;
  RowSet rows_;
};

// Collects every row as a map; NULL columns are left out.
class RowsSink final : public RowSink {
 public:
  Error OnColumns(const std::vector<std::string>& names) override;
  Error OnRow(std::vector<Cell>& cells, bool* more) override;
  std::vector<Row>& rows() { return rows_; }

 private:
  std::vector<std::string> names_;
  std::vector<Row> rows_;
};

}  // namespace platform::sql
