/*
 * Checks the paged list search, which turns page and rows into an offset, runs a select and a
 * count template and fills a PageResult. The first tests use the repository's own templates from
 * sqlconfig on new databases with attendance or lead rows. The tests on the PageTemplates fixture
 * write small templates into a scratch directory, to reach counts that disagree with the page,
 * missing templates and missing parameters. The select runs before the count, and the failure
 * tests expect the returned error's message on stdout too.
 */
#include "internal/utils/page_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/encode.h"
#include "platform/sql/orm.h"
#include "platform/sql/template.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using platform::sql::Engine;
using platform::sql::Params;
using platform::sql::RawMarkup;
using platform::sql::TemplateSet;

constexpr const char* kAttendance = "vorlix_acquirer_attendance_record";
constexpr const char* kLeads = "vorlix_acquirer_student";

// EXPECT is used because ASSERT needs a function returning void. A failed load therefore fails the
// test but still returns the set.
std::shared_ptr<const TemplateSet> LoadDir(const std::string& dir) {
  auto set = std::make_shared<TemplateSet>();
  platform::Error e = set->Load(dir);
  EXPECT_FALSE(e) << e.message();
  return set;
}

// The template set is shared, so one loaded set can serve several engines. Without an engine there
// is nothing to return, so the process is aborted once the failure is recorded.
Engine OpenEngine(const std::string& db, std::shared_ptr<const TemplateSet> set) {
  auto engine = Engine::Open(testsupport::DsnFor(db));
  if (!engine) {
    ADD_FAILURE() << engine.error().message();
    std::abort();
  }
  engine->SetTemplates(std::move(set));
  return std::move(*engine);
}

// count attendance rows of user_id, one per day from 2024-01-01 10:00.
void InsertAttendance(const std::string& db, int user_id, int count) {
  // With no rows the statement would end at VALUES, which MySQL rejects.
  if (count == 0) {
    return;
  }
  std::string sql =
      "INSERT INTO vorlix_acquirer_attendance_record (user_id, date, create_time, del_flag) VALUES ";
  for (int i = 0; i < count; ++i) {
    // Row i is dated i days after the first, so in a new database ids and create times rise
    // together and sorting by either gives the same order.
    std::string day = "DATE_ADD('2024-01-01', INTERVAL " + std::to_string(i) + " DAY)";
    sql += (i ? "," : "") + std::string("(") + std::to_string(user_id) + ", " + day + ", TIMESTAMP(" + day +
           ", '10:00:00'), 0)";
  }
  testsupport::MysqlQuery(db, sql);
}

// Page and rows are taken as the map's variant type, so a case can send text where an integer
// belongs. Empty time bounds mean no bound.
Params AttendanceParams(Params::mapped_type page, Params::mapped_type rows, const std::string& user) {
  return {{"page", page},
          {"rows", rows},
          {"create_time_sta", std::string()},
          {"create_time_end", std::string()},
          {"user_id", user},
          {"__sort__", std::string("id desc")}};
}

std::vector<std::int64_t> Ids(const utils::PageResult& r) {
  std::vector<std::int64_t> ids;
  for (const auto& row : r.Content) {
    // std::get throws if the id is not an int64, which fails the test.
    ids.push_back(std::get<std::int64_t>(row.at("id")));
  }
  return ids;
}

// records is how many rows user 7 has, page and rows are what the caller sends, and the want
// fields are what must come back.
struct PageCase {
  const char* label;
  int records;
  Params::mapped_type page;
  Params::mapped_type rows;
  std::int64_t want_page, want_rows, want_offset;
  std::size_t want_content;
  std::int64_t want_total, want_pages;
};

TEST(PageSearch, ArithmeticAndDefaults) {
  // The offset is (page - 1) * rows: page 3 with 10 rows skips 20 and leaves 5 of 25, and 25
  // records make 3 pages. A zero or a non-integer becomes page 1 or rows 10. A page without rows
  // reports 0 records and 0 pages even if the user has some, as page 4 of 25 records shows. For
  // the largest page the product would overflow, so the offset is held at the int64 maximum.
  const PageCase cases[] = {
      {"25 records, first page", 25, std::int64_t{1}, std::int64_t{10}, 1, 10, 0, 10, 25, 3},
      {"25 records, third page", 25, std::int64_t{3}, std::int64_t{10}, 3, 10, 20, 5, 25, 3},
      {"20 records, second page", 20, std::int64_t{2}, std::int64_t{10}, 2, 10, 10, 10, 20, 2},
      {"5 records, page and rows 0", 5, std::int64_t{0}, std::int64_t{0}, 1, 10, 0, 5, 5, 1},
      {"not integers read as 0", 5, std::string("abc"), std::string("x"), 1, 10, 0, 5, 5, 1},
      {"5 records, rows 3", 5, std::int64_t{2}, std::int64_t{3}, 2, 3, 3, 2, 5, 2},
      {"page past the end", 25, std::int64_t{4}, std::int64_t{10}, 4, 10, 30, 0, 0, 0},
      {"no records", 0, std::int64_t{1}, std::int64_t{10}, 1, 10, 0, 0, 0, 0},
      {"huge page reads past the end", 5, std::int64_t{std::numeric_limits<std::int64_t>::max()},
       std::int64_t{10}, std::numeric_limits<std::int64_t>::max(), 10, std::numeric_limits<std::int64_t>::max(),
       0, 0, 0},
  };
  auto set = LoadDir(testsupport::RepoRoot() + "/sqlconfig");
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string db = testsupport::CreateDatabase("page");
    InsertAttendance(db, 7, c.records);
    InsertAttendance(db, 8, 3);  // another user's rows never count
    Engine engine = OpenEngine(db, set);
    Params params = AttendanceParams(c.page, c.rows, "7");
    auto r = utils::PageSearch(engine, kAttendance, "page", kAttendance, params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Page, c.want_page);
    EXPECT_EQ(r->Rows, c.want_rows);
    EXPECT_EQ(r->Content.size(), c.want_content);
    EXPECT_EQ(r->TotalSize, c.want_total);
    EXPECT_EQ(r->TotalPageSize, c.want_pages);
    // The additions stay in the caller's map; the caller's page is kept.
    EXPECT_EQ(params.at("page"), c.page);
    // The search writes into the caller's map: rows is replaced by 10 when it was 0 or no integer,
    // while page stays as sent even where 1 was used instead.
    EXPECT_EQ(params.at("rows"), std::holds_alternative<std::int64_t>(c.rows) && std::get<std::int64_t>(c.rows) != 0
                                     ? c.rows
                                     : Params::mapped_type(std::int64_t{10}));
    EXPECT_EQ(params.at("offset"), Params::mapped_type(c.want_offset));
    // Comparing whole variants checks the type too: a plain string ">=" would not equal this
    // RawMarkup.
    EXPECT_EQ(params.at("ge"), Params::mapped_type(RawMarkup{">="}));
    EXPECT_EQ(params.at("le"), Params::mapped_type(RawMarkup{"<="}));
    for (const auto& row : r->Content) {
      EXPECT_EQ(std::get<std::int64_t>(row.at("user_id")), 7);
    }
  }
}

TEST(PageSearch, PagesFollowTheSortOrderWithoutOverlap) {
  std::string db = testsupport::CreateDatabase("page");
  InsertAttendance(db, 7, 25);
  Engine engine = OpenEngine(db, LoadDir(testsupport::RepoRoot() + "/sqlconfig"));
  std::vector<std::int64_t> seen;
  for (std::int64_t page = 1; page <= 3; ++page) {
    Params params = AttendanceParams(page, std::int64_t{10}, "7");
    params["__sort__"] = std::string("create_time asc");
    auto r = utils::PageSearch(engine, kAttendance, "page", kAttendance, params);
    ASSERT_TRUE(r) << r.error().message();
    for (auto id : Ids(*r)) {
      seen.push_back(id);
    }
  }
  ASSERT_EQ(seen.size(), 25u);
  // The pages joined together must give rising ids. is_sorted accepts equal neighbours, so
  // adjacent_find looks for a row served on two pages, which would stand next to itself in a
  // sorted list.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(PageSearch, LeadFiltersAndCallerIsolation) {
  std::string db = testsupport::CreateDatabase("page");
  // Leads 3 and 4 lie one second apart around midnight, to test the upper time bound. Lead 6 has a
  // NULL state, which a state filter must leave out, and lead 5 belongs to user 8.
  testsupport::MysqlQuery(db,
                          "INSERT INTO vorlix_acquirer_student (id, user_id, check_state, create_time, stu_name) VALUES "
                          "(1, 7, 54, '2024-03-01 00:00:00', 'a'),"
                          "(2, 7, 57, '2024-03-03 12:00:00', 'b'),"
                          "(3, 7, 57, '2024-03-05 23:59:59', 'c'),"
                          "(4, 7, 57, '2024-03-06 00:00:00', 'd'),"
                          "(5, 8, 57, '2024-03-03 12:00:00', 'e'),"
                          "(6, 7, NULL, '2024-02-29 08:00:00', 'f')");
  Engine engine = OpenEngine(db, LoadDir(testsupport::RepoRoot() + "/sqlconfig"));
  struct Case {
    const char* label;
    std::string user, check_state, sta, end, sort;
    std::vector<std::int64_t> ids;
    std::int64_t total;
  };
  // The start 2024-03-01 counts as midnight and so includes lead 1; the end 2024-03-05 23:59:59
  // includes lead 3 but not lead 4. The user with a quote is sent as one value, of which MySQL
  // uses the leading 7 when comparing it with a number. That gives the five leads of user 7, and
  // lead 5 stays out.
  const Case cases[] = {
      {"all of the caller's leads", "7", "", "", "", "id desc", {6, 4, 3, 2, 1}, 5},
      {"by state", "7", "57", "", "", "id desc", {4, 3, 2}, 3},
      {"by bounds, both inclusive", "7", "", "2024-03-01", "2024-03-05 23:59:59", "id asc", {1, 2, 3}, 3},
      {"by state and start", "7", "57", "2024-03-04", "", "create_time desc", {4, 3}, 2},
      {"sort by name", "7", "", "", "", "stu_name desc", {6, 4, 3, 2, 1}, 5},
      {"a quote in a value stays a value", "7' or '1'='1", "", "", "", "id desc", {6, 4, 3, 2, 1}, 5},
      {"another caller", "8", "", "", "", "id desc", {5}, 1},
      {"a caller without leads", "9", "", "", "", "id desc", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Params params = {{"page", std::int64_t{1}},   {"rows", std::int64_t{10}}, {"create_time_sta", c.sta},
                     {"create_time_end", c.end}, {"user_id", c.user},       {"check_state", c.check_state},
                     {"__sort__", c.sort}};
    auto r = utils::PageSearch(engine, kLeads, "page", kLeads, params);
    ASSERT_TRUE(r) << r.error().message();
    // The ids are compared in order, so this checks the sort as well as the filter.
    EXPECT_EQ(Ids(*r), c.ids);
    EXPECT_EQ(r->TotalSize, c.total);
  }
}

TEST(PageSearch, AttendanceBounds) {
  std::string db = testsupport::CreateDatabase("page");
  InsertAttendance(db, 7, 10);  // 2024-01-01 .. 2024-01-10, 10:00 each
  Engine engine = OpenEngine(db, LoadDir(testsupport::RepoRoot() + "/sqlconfig"));
  Params params = AttendanceParams(std::int64_t{1}, std::int64_t{0}, "7");
  params["create_time_sta"] = std::string("2024-01-03");
  params["create_time_end"] = std::string("2024-01-05 23:59:59");
  auto r = utils::PageSearch(engine, kAttendance, "page", kAttendance, params);
  ASSERT_TRUE(r) << r.error().message();
  // The third, fourth and fifth of January lie within the bounds. Sorting by id descending puts
  // the fifth first, and rows 0 falls back to 10, enough for all three.
  ASSERT_EQ(r->Content.size(), 3u);
  EXPECT_EQ(r->TotalSize, 3);
  EXPECT_EQ(std::get<platform::DateTime>(r->Content.front().at("create_time")),
            platform::FromLocal(2024, 1, 5, 10));
}

// Templates of a scratch directory, for counts the real lists cannot give.
class PageTemplates : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. Removing the directory first clears
  // what an interrupted run of the same name may have left, so no old template is loaded.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vx-page-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = testsupport::CreateDatabase("page");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Search loads it. An existing file is replaced, which lets a test change a template between
  // cases.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Templates are loaded anew on each call, so files written since the last one take effect. The
  // names passed here lead to list_page_select.tpl and list_page_count.tpl.
  platform::Result<utils::PageResult> Search(Params& params) {
    Engine engine = OpenEngine(db_, LoadDir(dir_.string()));
    return utils::PageSearch(engine, "list", "page", "list", params);
  }

  fs::path dir_;
  std::string db_;
};

TEST_F(PageTemplates, CountsThatDisagreeWithThePage) {
  struct Case {
    const char* label;
    const char* count_sql;
    std::int64_t total, pages;
  };
  // The select gives two rows in each case, so there is at least one page even when the count is 0
  // or has no row. The total is reported as counted, although 0 and 3 both disagree with the two
  // rows shown.
  const Case cases[] = {
      {"count says 0", "select 0 as records", 0, 1},
      {"count returns no row", "select 1 as records from dual where 1 = 0", 0, 1},
      {"count below a page", "select 3 as records", 3, 1},
  };
  Write("list_page_select.tpl", "select 1 as a union all select 2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("list_page_count.tpl", c.count_sql);
    Params params;
    auto r = Search(params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Content.size(), 2u);
    EXPECT_EQ(r->TotalSize, c.total);
    EXPECT_EQ(r->TotalPageSize, c.pages);
  }
}

TEST_F(PageTemplates, CountWithoutIntegerRecordsFails) {
  Write("list_page_select.tpl", "select 1 as a");
  // The first has the right column name but text in it, the second an integer under another name.
  // Both must fail and not pass as a count of 0.
  for (const char* count : {"select 'many' as records", "select 5 as total"}) {
    Write("list_page_count.tpl", count);
    Params params;
    ::testing::internal::CaptureStdout();
    auto r = Search(params);
    std::string out = testsupport::CapturedStdout();
    ASSERT_FALSE(r) << count;
    EXPECT_NE(out.find(r.error().message() + "\n"), std::string::npos) << out;
  }
}

TEST_F(PageTemplates, MissingSelectIsPrintedAndTheCountNotRun) {
  // 4242 is a marker to look for. Statements that run are echoed to stdout, as the next test
  // relies on, so its absence shows that the count was not sent.
  Write("list_page_count.tpl", "select 4242 as records");
  Params params;
  ::testing::internal::CaptureStdout();
  auto r = Search(params);
  std::string out = testsupport::CapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_NE(out.find(r.error().message() + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("4242"), std::string::npos) << out;
}

TEST_F(PageTemplates, MissingCountFailsAfterTheSelect) {
  Write("list_page_select.tpl", "select 1 as a");
  Params params;
  ::testing::internal::CaptureStdout();
  auto r = Search(params);
  std::string out = testsupport::CapturedStdout();
  ASSERT_FALSE(r);
  // The echoed select shows that it had already run when the missing count template stopped the
  // search.
  EXPECT_NE(out.find("select 1 as a\n"), std::string::npos) << out;
  EXPECT_NE(out.find(r.error().message() + "\n"), std::string::npos) << out;
}

TEST_F(PageTemplates, NamedParameterWithoutKeyFails) {
  Write("list_page_select.tpl", "select ?user_id as a");
  Write("list_page_count.tpl", "select 1 as records");
  Params params;
  ::testing::internal::CaptureStdout();
  auto r = Search(params);
  std::string out = testsupport::CapturedStdout();
  ASSERT_FALSE(r);
  // The message has to name the missing key, so that whoever reads the output knows which
  // parameter to supply.
  EXPECT_NE(r.error().message().find("user_id"), std::string::npos) << r.error().message();
  EXPECT_NE(out.find(r.error().message() + "\n"), std::string::npos) << out;
}

TEST_F(PageTemplates, ReplyForm) {
  // One row with an integer, a fraction, text with markup signs, a NULL and a time, so each kind
  // of value passes through the JSON writer.
  Write("list_page_select.tpl",
        "select 7 as id, 1.5 as score, '<b>' as name, null as gone, "
        "timestamp('2024-03-05 10:00:00') as at");
  Write("list_page_count.tpl", "select 1 as records");
  Params params;
  auto r = Search(params);
  ASSERT_TRUE(r) << r.error().message();
  // Keys come out in name order, not select order, and the NULL column is left out. The angle
  // brackets are written as escapes, and the time carries its zone offset. With no page or rows
  // sent, the defaults 1 and 10 appear.
  EXPECT_EQ(platform::json::Marshal(*r),
            R"({"page":1,"rows":10,"totalSize":1,"totalPageSize":1,"content":[)"
            R"({"at":"2024-03-05T10:00:00+08:00","id":7,"name":"\u003cb\u003e","score":1.5}]})");
  // A result that was given no rows must write content as an empty array and not as null, so a
  // client can loop over it without a check.
  utils::PageResult empty;
  empty.Page = 2;
  empty.Rows = 10;
  EXPECT_EQ(platform::json::Marshal(empty),
            R"({"page":2,"rows":10,"totalSize":0,"totalPageSize":0,"content":[]})");
}

}  // namespace
