/*
 * Turns a page number and page size into one page of query results with its totals, and writes
 * results as JSON. PageSearch normalises the paging values inside the caller's params, then
 * renders and runs two templates against the engine, first the select and then the count, both
 * reading those same params. The outcome is a PageResult, whose WriteJson shares its value
 * formatting with WriteRowJson. Failures of either query are logged before they are returned.
 */
#include "internal/utils/page_search.h"

#include <limits>
#include <string>
#include <variant>

#include "platform/base/integer.h"
#include "platform/log/log.h"

namespace utils {
namespace {

using platform::sql::Params;
using platform::sql::Row;

constexpr std::int64_t kDefaultRows = 10;

// A missing key and a value of another type both give 0, which PageSearch takes as "not given";
// the text "5" therefore counts as absent.
std::int64_t IntOr0(const Params& params, std::string_view key) {
  auto it = params.find(key);
  if (it == params.end()) {
    return 0;
  }
  const auto* v = std::get_if<std::int64_t>(&it->second);
  return v == nullptr ? 0 : *v;
}

// (page - 1) * rows without overflow: out-of-range windows saturate, so a
// huge page reads past the end instead of wrapping round to an earlier one.
std::int64_t Offset(std::int64_t page, std::int64_t rows) {
  std::int64_t before = 0;
  std::int64_t out = 0;
  if (__builtin_sub_overflow(page, 1, &before) || __builtin_mul_overflow(before, rows, &out)) {
    // A product that overflows is never zero, so its sign follows from the factors. The test page
    // < 1 stands in for a negative page - 1, because that subtraction may itself have overflowed.
    bool negative = (page < 1) != (rows < 0);
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

void PrintLine(const std::string& text) {
  std::string line = text;
  line += '\n';
  platform::log::Print(line);
}

platform::Result<platform::sql::RowSet> RunTemplate(const platform::sql::Engine& engine,
                                                    const platform::sql::TemplateSet* set, const std::string& name,
                                                    const Params& params, std::size_t expected_rows) {
  platform::sql::RenderedSql rendered;
  if (set != nullptr) {
    auto r = set->Render(name, params);
    if (!r) {
      return platform::Fail(r.error());
    }
    rendered = std::move(*r);
  } else {
    PrintLine("");
  }
  platform::sql::RowSetSink sink(expected_rows);
  if (platform::Error e = engine.Run(rendered.sql, rendered.args, &sink, nullptr)) {
    return platform::Fail(e);
  }
  return std::move(sink.rows());
}

// For example "user", "list" and "_count.tpl" give "user_list_count.tpl"; kind brings its own
// leading underscore.
std::string TemplateName(std::string_view controller, std::string_view operation, std::string_view kind) {
  std::string name;
  name.reserve(controller.size() + 1 + operation.size() + kind.size());
  name.append(controller).append("_").append(operation).append(kind);
  return name;
}

// A value of a row: integers and decimals as numbers, texts as strings,
// date-times as RFC 3339 text.
void WriteValue(platform::json::Writer& w, const platform::sql::Value& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          w.Int(v);
        } else if constexpr (std::is_same_v<V, double>) {
          w.Double(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          w.String(v);
        } else {
          // Takes every alternative not matched above, so a type added to Value must be accepted
          // by FormatRfc3339 or get its own branch.
          w.String(platform::FormatRfc3339(v));
        }
      },
      value);
}

// Hands the same error back after logging it, so a failure can be logged within the return
// expression.
platform::Error Printed(platform::Error e) {
  PrintLine(platform::log::EscapeText(e.message()));
  return e;
}

}  // namespace

// Text that does not parse gives 0.
std::int64_t QueryInt(std::string_view text) {
  return platform::ParseDecimal<std::int64_t>(text, {.plus = true}).value_or(0);
}

void WriteRowJson(platform::json::Writer& w, const Row& row) {
  w.BeginObject();
  for (const auto& [column, value] : row) {
    w.Key(column);
    WriteValue(w, value);
  }
  w.EndObject();
}

void PageResult::WriteJson(platform::json::Writer& w) const {
  w.BeginObject();
  w.Key("page").Int(Page);
  w.Key("rows").Int(Rows);
  w.Key("totalSize").Int(TotalSize);
  w.Key("totalPageSize").Int(TotalPageSize);
  w.Key("content").BeginArray();
  for (std::size_t r = 0; r < Content.size(); ++r) {
    w.BeginObject();
    Content.ForEachByName(r, [&](const std::string& column, const platform::sql::Value& value) {
      w.Key(column);
      WriteValue(w, value);
    });
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

platform::Result<PageResult> PageSearch(const platform::sql::Engine& engine, std::string_view controller,
                                        std::string_view operation, std::string_view /*table*/,
                                        Params& params) {
  std::int64_t page = IntOr0(params, "page");
  if (page == 0) {
    page = 1;
  }
  std::int64_t rows = IntOr0(params, "rows");
  if (rows == 0) {
    rows = kDefaultRows;
    params["rows"] = rows;
  } else if (rows > kMaxRows) {
    // Served as the largest page: one request must not hold the whole table.
    rows = kMaxRows;
    params["rows"] = rows;
  }
  // Must follow the adjustment of rows, or the offset would be based on a different page size than
  // the select uses. Page 3 with the default of 10 rows gives 20.
  params["offset"] = Offset(page, rows);
  // Replaces entries the caller may have set under these names.
  params["ge"] = platform::sql::RawMarkup{">="};
  params["le"] = platform::sql::RawMarkup{"<="};

  // Fetched once, so that both statements render from the same set.
  const auto templates = engine.Templates();
  // The select returns at most rows rows, the count one.
  auto content = RunTemplate(engine, templates.get(), TemplateName(controller, operation, "_select.tpl"), params,
                             rows > 0 ? static_cast<std::size_t>(rows) : 0);
  if (!content) {
    return platform::Fail(Printed(content.error()));
  }
  auto count = RunTemplate(engine, templates.get(), TemplateName(controller, operation, "_count.tpl"), params, 1);
  if (!count) {
    return platform::Fail(Printed(count.error()));
  }

  PageResult result;
  result.Page = page;
  result.Rows = rows;
  // Here the totals keep PageResult's initial values, although the count query has already run.
  if (content->empty()) {
    return result;
  }
  std::int64_t records = 0;
  if (!count->empty()) {
    const platform::sql::Value* v = count->front().find("records");
    // A missing column and a non-integer one end in the same error.
    const auto* n = v == nullptr ? nullptr : std::get_if<std::int64_t>(v);
    if (n == nullptr) {
      return platform::Fail(Printed(platform::Error("page count: the column records is not an integer")));
    }
    records = *n;
  }
  result.TotalSize = records;
  if (records < rows) {
    result.TotalPageSize = 1;
  } else {
    // Rounds up: with 10 rows a page, 25 records give 2 + 1 = 3 pages and 20 give 2. The division
    // relies on the zero check above having replaced rows == 0.
    result.TotalPageSize = records / rows + (records % rows != 0 ? 1 : 0);
  }
  result.Content = std::move(*content);
  return result;
}

}  // namespace utils
