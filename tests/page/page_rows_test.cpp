/*
 * Checks that the page's flat rows hold and write the same data as one map per row. Each case
 * feeds the same cells to a RowsSink and a RowSetSink, sets the same added columns on both, and
 * compares them cell by cell and as JSON. The maps are the reference, so the expected text is
 * built from them and not written out per case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/utils/page_search.h"
#include "platform/base/datetime.h"
#include "platform/json/writer.h"
#include "platform/sql/scan.h"

namespace {

using platform::sql::Cell;
using platform::sql::Row;
using platform::sql::RowSet;

struct RowsCase {
  const char* label;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  // Columns added afterwards: row, column name, text.
  struct Added {
    std::size_t row;
    std::string column;
    std::string text;
  };
  // Applied in order. A row without an entry keeps what it selected under that name, or has no
  // value there.
  std::vector<Added> added;
};

// The same result read both ways: every row map written as the page writes
// it, and the page's own flat rows.
TEST(PageRows, FlatRowsReadAndWriteAsTheRowMaps) {
  const platform::DateTime t = platform::FromLocal(2024, 3, 5, 8, 9, 10);
  // A NULL cell leaves its key out of the row. In the first row with the repeated name, a is 1,
  // then 3, then NULL, and stays 3; the last row there ends up with no keys.
  const std::vector<RowsCase> cases = {
      {"no rows", {"id", "name"}, {}, {}},
      {"columns out of byte order, NULLs absent",
       {"stu_name", "id", "Zeta", "create_time", "sch_id", "_x"},
       {{std::string("小明"), std::int64_t{1}, std::nullopt, t, std::int64_t{101}, 1.5},
        {std::nullopt, std::int64_t{2}, std::string("z"), std::nullopt, std::nullopt, std::nullopt}},
       {}},
      {"one name twice: the later column wins unless it is NULL",
       {"a", "b", "a", "a"},
       {{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::nullopt},
        {std::int64_t{1}, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::int64_t{4}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
       {}},
      {"added column between others, and over a selected one of its name",
       {"stu_name", "sch_id", "sch_name", "age_group"},
       {{std::string("a"), std::int64_t{101}, std::string("selected"), std::int64_t{1}},
        {std::string("b"), std::int64_t{102}, std::string("selected"), std::nullopt},
        {std::string("c"), std::nullopt, std::nullopt, std::int64_t{3}}},
       {{0, "sch_name", "西湖校区"}, {2, "sch_name", "滨江校区"}}},
      {"two added columns, one before every selected name",
       {"b", "c"},
       {{std::int64_t{1}, std::string("x")}, {std::nullopt, std::string("y")}},
       {{1, "d", "d1"}, {0, "a", "a0"}, {1, "a", "a1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::sql::RowsSink maps;
    platform::sql::RowSetSink flat;
    ASSERT_FALSE(maps.OnColumns(c.columns));
    ASSERT_FALSE(flat.OnColumns(c.columns));
    for (const auto& row : c.rows) {
      // Each sink gets its own copy, so values moved out by one cannot affect the other.
      std::vector<Cell> a = row;
      std::vector<Cell> b = row;
      bool more = false;
      ASSERT_FALSE(maps.OnRow(a, &more));
      ASSERT_FALSE(flat.OnRow(b, &more));
    }
    utils::PageResult page;
    page.Content = std::move(flat.rows());
    std::vector<Row>& want = maps.rows();
    std::map<std::string, std::size_t> added_at;
    for (const auto& a : c.added) {
      // A column is added once, at its first entry, and its index is reused after that. In the
      // last case d and a are added, and the third entry reuses the index of a.
      auto col = added_at.try_emplace(a.column, 0);
      if (col.second) {
        col.first->second = page.Content.AddColumn(a.column);
      }
      want[a.row][a.column] = a.text;
      page.Content.cell(a.row, col.first->second) = a.text;
    }

    ASSERT_EQ(page.Content.size(), want.size());
    platform::json::Writer w;
    w.BeginArray();
    for (std::size_t r = 0; r < want.size(); ++r) {
      utils::WriteRowJson(w, want[r]);
      for (const std::string& column : page.Content.columns()) {
        auto it = want[r].find(column);
        const platform::sql::Value* got = page.Content[r].find(column);
        // Absence must agree as well as value: no key in the map has to mean a null pointer from
        // the flat row.
        ASSERT_EQ(got != nullptr, it != want[r].end()) << column;
        if (got != nullptr) {
          EXPECT_EQ(*got, it->second) << column;
        }
      }
      EXPECT_EQ(page.Content[r].find("missing"), nullptr);
    }
    w.EndArray();
    platform::json::Writer got;
    page.WriteJson(got);
    // The paging numbers were not set and are written as 0, so content is the one part that varies
    // between cases.
    EXPECT_EQ(got.str(), R"({"page":0,"rows":0,"totalSize":0,"totalPageSize":0,"content":)" + w.str() + "}");
  }
}

}  // namespace
