#include "platform/sql/scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "platform/sql/zone.h"

namespace platform::sql {
namespace {

std::string TypeName(const Value& v) {
  // The cases follow the order of Value's alternatives, so reordering that type would silently
  // change the names in error messages.
  switch (v.index()) {
    case 0:
      return "integer";
    case 1:
      return "double";
    case 2:
      return "text";
    default:
      return "date-time";
  }
}

Error Unsupported(const Value& v, std::string_view into) {
  return Error("cannot convert " + TypeName(v) + " into " + std::string(into));
}

// "2006-01-02 15:04:05[.ffffff]" or "2006-01-02", local wall time.
std::optional<DateTime> ParseDateTimeText(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char rest[16] = {0};
  std::string text(s);
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &sec, rest);
  // Three fields are a date alone, six add the time and seven add a tail; a time cut short, such
  // as "2006-01-02 15:04", gives five and is refused.
  if (n != 3 && n != 6 && n != 7) {
    return std::nullopt;
  }
  // MySQL's zero date "0000-00-00" reads as the zero DateTime. This has to come before the range
  // check, which would reject month 0.
  if (y == 0 && mo == 0 && d == 0) {
    return DateTime();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  int micros = 0;
  if (n == 7) {
    if (rest[0] != '.') {
      return std::nullopt;
    }
    int digits = 0;
    for (const char* p = rest + 1; *p != 0; ++p) {
      if (*p < '0' || *p > '9' || digits >= 6) {
        return std::nullopt;
      }
      micros = micros * 10 + (*p - '0');
      ++digits;
    }
    // Scales a short fraction to microseconds: ".5" leaves micros at 5 after one digit, and five
    // more rounds make it 500000.
    for (; digits < 6; ++digits) {
      micros *= 10;
    }
  }
  return FromLocal(y, mo, d, h, mi, sec, micros);
}

}  // namespace

Error AssignCell(std::string& out, const Cell& c) {
  if (!c) {
    out.clear();
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&*c)) {
    out = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&*c)) {
    out = std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&*c)) {
    char buf[64];
    // Gives the shortest text that reads back as the same double, at most 24 characters, so the
    // buffer cannot run out and r.ec needs no test.
    auto r = std::to_chars(buf, buf + sizeof(buf), *d);
    out.assign(buf, r.ptr);
  } else {
    out = FormatLocalDateTime(std::get<DateTime>(*c));
  }
  return {};
}

Error AssignCell(std::int64_t& out, const Cell& c) {
  if (!c) {
    out = 0;
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&*c)) {
    out = *i;
    return {};
  }
  if (const auto* d = std::get_if<double>(&*c)) {
    // 2.0 passes and 2.5 does not. NaN fails the first test as it never equals itself; infinity
    // fails the second. The limit lies just below 2^63, which keeps the cast defined.
    if (std::trunc(*d) != *d || std::fabs(*d) > 9.2e18) {
      return Error("cannot convert " + std::to_string(*d) + " into an integer");
    }
    out = static_cast<std::int64_t>(*d);
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&*c)) {
    auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    // The whole text must be a number: "12a", " 12" and an empty text are all refused.
    if (ec != std::errc() || ptr != s->data() + s->size()) {
      return Error("cannot convert \"" + *s + "\" into an integer");
    }
    return {};
  }
  return Unsupported(*c, "an integer");
}

Error AssignCell(double& out, const Cell& c) {
  if (!c) {
    out = 0;
    return {};
  }
  if (const auto* d = std::get_if<double>(&*c)) {
    out = *d;
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(&*c)) {
    out = static_cast<double>(*i);
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&*c)) {
    auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec != std::errc() || ptr != s->data() + s->size()) {
      return Error("cannot convert \"" + *s + "\" into a number");
    }
    return {};
  }
  return Unsupported(*c, "a number");
}

// Goes through the integer conversion, so "0" is false and 2 is true, while the text "true" or the
// double 0.5 is an error.
Error AssignCell(bool& out, const Cell& c) {
  std::int64_t v = 0;
  if (Error e = AssignCell(v, c)) {
    return e;
  }
  out = v != 0;
  return {};
}

Error AssignCell(DateTime& out, const Cell& c) {
  if (!c) {
    out = DateTime();
    return {};
  }
  if (const auto* t = std::get_if<DateTime>(&*c)) {
    out = *t;
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&*c)) {
    auto t = ParseDateTimeText(*s);
    if (!t) {
      return Error("cannot convert \"" + *s + "\" into a date-time");
    }
    out = *t;
    return {};
  }
  return Unsupported(*c, "a date-time");
}

namespace detail {

Error ColumnError(const std::string& column, const Error& e) {
  return Error("sql: column \"" + column + "\": " + e.message());
}

Error UnmatchedColumn(const std::string& column) {
  return Error("sql: column \"" + column + "\" has no matching field in the destination");
}

}  // namespace detail

const Value& RowSet::RowRef::at(std::string_view column) const {
  const Value* v = find(column);
  if (v == nullptr) {
    throw std::out_of_range("sql: the row has no column " + std::string(column));
  }
  return *v;
}

const Value* RowSet::Find(std::size_t row, std::string_view column) const {
  for (std::size_t c = columns_.size(); c-- > 0;) {
    const Cell& v = cell(row, c);
    if (v && columns_[c] == column) {
      return &*v;
    }
  }
  return nullptr;
}

void RowSet::SetColumns(std::vector<std::string> names, std::size_t expected_rows) {
  columns_ = std::move(names);
  stride_ = columns_.size() + 1;
  cells_.clear();
  cells_.reserve(expected_rows * stride_);
  rows_ = 0;
  SortNames();
}

void RowSet::AppendRow(std::vector<Cell>& cells) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    cells_.push_back(std::move(cells[c]));
  }
  cells_.resize(cells_.size() + (stride_ - columns_.size()));
  ++rows_;
}

std::size_t RowSet::AddColumn(std::string name) {
  const std::size_t width = columns_.size();
  if (width == stride_) {
    // No spare cell left: widened in place, the last row first, so no cell
    // is overwritten before it has moved.
    cells_.resize(rows_ * (stride_ + 1));
    for (std::size_t r = rows_; r-- > 0;) {
      cells_[r * (stride_ + 1) + stride_].reset();
      for (std::size_t c = stride_; c-- > 0;) {
        if (r != 0) {
          cells_[r * (stride_ + 1) + c] = std::move(cells_[r * stride_ + c]);
        }
      }
    }
    ++stride_;
  }
  columns_.push_back(std::move(name));
  SortNames();
  return width;
}

void RowSet::SortNames() {
  by_name_.resize(columns_.size());
  std::iota(by_name_.begin(), by_name_.end(), std::size_t{0});
  std::sort(by_name_.begin(), by_name_.end(), [&](std::size_t a, std::size_t b) {
    const int cmp = columns_[a].compare(columns_[b]);
    return cmp != 0 ? cmp < 0 : a > b;
  });
  run_end_.assign(by_name_.size(), 0);
  for (std::size_t k = by_name_.size(); k-- > 0;) {
    const bool same_as_next = k + 1 < by_name_.size() && columns_[by_name_[k]] == columns_[by_name_[k + 1]];
    run_end_[k] = same_as_next ? run_end_[k + 1] : k + 1;
  }
}

Error RowSetSink::OnColumns(const std::vector<std::string>& names) {
  rows_.SetColumns(names, expected_rows_);
  return {};
}

Error RowSetSink::OnRow(std::vector<Cell>& cells, bool* more) {
  *more = true;
  rows_.AppendRow(cells);
  return {};
}

Error RowsSink::OnColumns(const std::vector<std::string>& names) {
  names_ = names;
  return {};
}

Error RowsSink::OnRow(std::vector<Cell>& cells, bool* more) {
  *more = true;
  Row row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) {
      // Moves the value out, leaving the caller's cell with moved-from content. When two columns
      // share a name, the later one that is not NULL wins.
      row.insert_or_assign(names_[i], std::move(*cells[i]));
    }
  }
  rows_.push_back(std::move(row));
  return {};
}

}  // namespace platform::sql
