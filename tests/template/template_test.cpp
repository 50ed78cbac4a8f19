/*
 * Exercises the SQL template engine from single templates up to the deployed ones. Most tests add
 * a text to a TemplateSet, render it with a parameter map, and compare the SQL and the bound
 * arguments with what they expect. An Error that converts to true means failure, so ASSERT_FALSE
 * around Add or Load asserts success. A fixture with a temporary directory covers loading from
 * disk, and the last test renders the real list templates with a value that would break out of a
 * quoted literal.
 */
#include "platform/sql/template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using platform::sql::Params;
using platform::sql::ParamValue;
using platform::sql::RawMarkup;
using platform::sql::TemplateSet;

namespace fs = std::filesystem;

using Storage = platform::sql::Arg::Storage;

// Reduces the arguments to their stored values, so that two lists can be compared with one
// EXPECT_EQ that covers count, order and content.
std::vector<Storage> Storages(const platform::sql::Args& args) {
  std::vector<Storage> out;
  for (const auto& a : args) {
    out.push_back(a.storage());
  }
  return out;
}

// One template text with its parameters and the exact SQL and arguments expected. The label also
// becomes the test's name.
struct RenderCase {
  const char* label;
  const char* text;
  Params params;
  std::string sql;
  platform::sql::Args args;
};

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, RendersAndBinds) {
  const RenderCase& c = GetParam();
  TemplateSet set;
  ASSERT_FALSE(set.Add("t.tpl", c.text)) << c.label;
  auto r = set.Render("t.tpl", c.params);
  ASSERT_TRUE(r) << c.label << ": " << r.error().message();
  EXPECT_EQ(r->sql, c.sql) << c.label;
  EXPECT_EQ(Storages(r->args), Storages(c.args)) << c.label;
}

// The cases separate two ways of using a value: {{.key}} writes it into the text, while ?key
// leaves a ? and adds an argument. In the case with ?user_id, ?k2 and ?user_id again, the
// arguments are "42", 7, "42": a name used twice is bound twice, and a bare ? or a quoted '?'
// passes through without adding one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTest,
    ::testing::Values(
        RenderCase{"text is HTML-escaped", "a {{.k}} b", {{"k", std::string("<x>&\"'y")}},
                   "a &lt;x&gt;&amp;&#34;&#39;y b", {}},
        RenderCase{"raw markup is written as is", "t {{ .ge }} 1 and u {{.le}} 2",
                   {{"ge", RawMarkup{">="}}, {"le", RawMarkup{"<="}}}, "t >= 1 and u <= 2", {}},
        RenderCase{"integers in decimal", "limit {{.offset}}, {{.rows}}",
                   {{"offset", std::int64_t{-20}}, {"rows", std::int64_t{10}}}, "limit -20, 10", {}},
        RenderCase{"if on non-empty text", "[{{if .k}}yes{{else}}no{{end}}]", {{"k", std::string("x")}},
                   "[yes]", {}},
        RenderCase{"if on empty text takes else", "[{{if .k}}yes{{else}}no{{end}}]",
                   {{"k", std::string("")}}, "[no]", {}},
        RenderCase{"if on zero integer", "[{{if .k}}yes{{end}}]", {{"k", std::int64_t{0}}}, "[]", {}},
        RenderCase{"if on non-zero integer", "[{{if .k}}yes{{end}}]", {{"k", std::int64_t{-1}}}, "[yes]", {}},
        RenderCase{"eq text", "{{if eq .k \"a b\"}}A{{else}}B{{end}}", {{"k", std::string("a b")}}, "A", {}},
        RenderCase{"eq text differs", "{{if eq .k \"a\"}}A{{else}}B{{end}}", {{"k", std::string("ab")}}, "B",
                   {}},
        RenderCase{"eq integer literal", "{{if eq .k 57}}A{{else}}B{{end}}", {{"k", std::int64_t{57}}}, "A", {}},
        RenderCase{"ne", "{{if ne .k \"x\"}}A{{else}}B{{end}}", {{"k", std::string("x")}}, "B", {}},
        RenderCase{"nested conditions",
                   "{{if .a}}1{{if .b}}2{{else}}3{{end}}4{{else}}5{{end}}",
                   {{"a", std::string("y")}, {"b", std::string("")}}, "134", {}},
        RenderCase{"the untaken branch may name missing keys", "{{if .a}}{{.missing}}{{end}}ok",
                   {{"a", std::string("")}}, "ok", {}},
        RenderCase{"named parameters become positional in order",
                   "where a = ?user_id and b = ?k2 or c=?user_id and d = ? and e = '?'",
                   {{"user_id", std::string("42")}, {"k2", std::int64_t{7}}},
                   "where a = ? and b = ? or c=? and d = ? and e = '?'",
                   {std::string("42"), std::int64_t{7}, std::string("42")}},
        RenderCase{"raw markup binds as text", "a = ?ge", {{"ge", RawMarkup{">="}}}, "a = ?",
                   {std::string(">=")}},
        RenderCase{"a value inside a condition binds only when taken",
                   "x{{if .s}} and s = ?s{{end}}{{if .e}} and e = ?e{{end}}",
                   {{"s", std::string("2024-01-01")}, {"e", std::string("")}}, "x and s = ?",
                   {std::string("2024-01-01")}}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so "if on zero integer"
      // becomes if_on_zero_integer. Labels must still differ after this replacement.
      std::string n = info.param.label;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
          ch = '_';
        }
      }
      return n;
    });

TEST(TemplateRender, MissingKeyIsAnError) {
  struct Case {
    const char* text;
    const char* key;
  };
  // The four places where a key can be looked up: plain output, a bare if, an eq comparison and a
  // bound parameter.
  for (const Case& c : {Case{"a {{.nope}}", "nope"}, Case{"{{if .gone}}x{{end}}", "gone"},
                        Case{"{{if eq .gone \"1\"}}x{{end}}", "gone"}, Case{"id = ?absent", "absent"}}) {
    TemplateSet set;
    ASSERT_FALSE(set.Add("m.tpl", c.text));
    auto r = set.Render("m.tpl", {{"other", std::string("v")}});
    ASSERT_FALSE(r) << c.text;
    // The key is searched for with its quotes, so a message that merely contains the letters does
    // not pass.
    EXPECT_NE(r.error().message().find(std::string("\"") + c.key + "\""), std::string::npos)
        << r.error().message();
  }
}

// A name that was never added is no error: the render succeeds with empty SQL and no arguments, so
// a caller cannot rely on the result's error to notice it.
TEST(TemplateRender, UnknownNameRendersEmptyStatement) {
  TemplateSet set;
  ASSERT_FALSE(set.Add("known.tpl", "select 1"));
  auto r = set.Render("unknown.tpl", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sql, "");
  EXPECT_TRUE(r->args.empty());
}

TEST(TemplateRender, PrintsRenderedSqlOnStdout) {
  TemplateSet set;
  ASSERT_FALSE(set.Add("p.tpl", "select * from t where a = ?a limit {{.rows}}"));
  ::testing::internal::CaptureStdout();
  auto r = set.Render("p.tpl", {{"a", std::string("x")}, {"rows", std::int64_t{10}}});
  // Capturing ends before the first assertion, as a failed ASSERT would leave the test with
  // standard output still captured.
  std::string out = testsupport::CapturedStdout();
  ASSERT_TRUE(r);
  // The printed text is the stage before binding: {{.rows}} is already 10, while ?a still has its
  // name rather than a bare ?.
  EXPECT_EQ(out, "select * from t where a = ?a limit 10\n");
}

// The line is the one the error must name, counted from 1, and what is a piece of its message.
struct ParseCase {
  const char* text;
  int line;
  const char* what;
};

TEST(TemplateParse, ErrorsNameFileAndLine) {
  const ParseCase cases[] = {
      {"select\n{{.a", 2, "unclosed action"},
      {"a\nb\n{{end}}", 3, "{{end}} without {{if}}"},
      {"{{else}}", 1, "{{else}} without {{if}}"},
      {"x\n{{if .a}}\ny", 2, "{{if}} without {{end}}"},
      {"{{if .a}}{{else}}{{else}}{{end}}", 1, "second {{else}}"},
      {"\n\n\n{{range .a}}", 4, "unknown action"},
      {"{{.a-b}}", 1, "bad key"},
      {"{{if eq .a}}{{end}}", 1, "bad literal"},
      {"{{if eq .a x}}{{end}}", 1, "bad literal"},
      {"{{if lt .a 1}}{{end}}", 1, "bad condition"},
  };
  for (const ParseCase& c : cases) {
    TemplateSet set;
    platform::Error e = set.Add("bad.tpl", c.text);
    ASSERT_TRUE(e) << c.text;
    std::string want = "bad.tpl:" + std::to_string(c.line) + ": ";
    EXPECT_NE(e.message().find(want), std::string::npos) << c.text << " -> " << e.message();
    EXPECT_NE(e.message().find(c.what), std::string::npos) << c.text << " -> " << e.message();
    // A text that fails to parse must not leave an entry behind.
    EXPECT_FALSE(set.Has("bad.tpl"));
  }
}

// Gives each test a directory tree of its own to load templates from.
class TemplateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and the tests of one run apart.
    dir_ = fs::temp_directory_path() / ("vx-template-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left files under the same name, and they would be loaded
    // too.
    fs::remove_all(dir_);
    // Write does not create directories, so the ones the tests use are made here.
    fs::create_directories(dir_ / "sub" / "deeper");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const fs::path& rel, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // Load that follows.
    std::ofstream(dir_ / rel) << text;
  }
  fs::path dir_;
};

TEST_F(TemplateDir, LoadsTplFilesOfSubdirectoriesByBareName) {
  Write("top.tpl", "select 1");
  Write("sub/deeper/inner.tpl", "select {{.v}}");
  // Neither this text nor the one in notes.txt would parse, so a Load without error, with a size
  // of 2, shows that both files were passed over.
  Write("sub/other.stpl", "{{ not parsed }");
  Write("sub/notes.txt", "{{");
  TemplateSet set;
  ASSERT_FALSE(set.Load(dir_.string()));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.Has("top.tpl"));
  // The key is the file name alone, without sub/deeper.
  auto r = set.Render("inner.tpl", {{"v", std::int64_t{2}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sql, "select 2");
}

TEST_F(TemplateDir, ParseErrorAtLoadNamesFileAndKeepsPreviousSet) {
  Write("good.tpl", "select 1");
  TemplateSet set;
  ASSERT_FALSE(set.Load(dir_.string()));
  Write("sub/broken.tpl", "select\n*\n{{if .a}}");
  platform::Error e = set.Load(dir_.string());
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("broken.tpl:3:"), std::string::npos) << e.message();
  EXPECT_TRUE(set.Has("good.tpl"));
}

// Load replaces what the set held, so x.tpl is gone afterwards, and a directory that does not
// exist counts as an empty one.
TEST_F(TemplateDir, MissingDirectoryGivesEmptySet) {
  TemplateSet set;
  ASSERT_FALSE(set.Add("x.tpl", "select 1"));
  ASSERT_FALSE(set.Load((dir_ / "absent").string()));
  EXPECT_EQ(set.size(), 0u);
}

// The deployed list templates: request values only as bound parameters.
TEST(DeployedTemplates, RequestValuesOnlyAsParameters) {
  TemplateSet set;
  ASSERT_FALSE(set.Load(testsupport::RepoRoot() + "/sqlconfig"));
  // The quote after the 1 would end an SQL string literal if the value were pasted into the text.
  const std::string hostile = "1' or '1'='1";
  for (const char* list : {"vorlix_acquirer_attendance_record", "vorlix_acquirer_student"}) {
    // With everything filled in, the student list binds four arguments and the other list three.
    // Both come down to one when the optional values are empty.
    bool leads = std::string(list) == "vorlix_acquirer_student";
    for (const char* kind : {"select", "count"}) {
      std::string name = std::string(list) + "_page_" + kind + ".tpl";
      ASSERT_TRUE(set.Has(name)) << name;
      // Page 3 with 10 rows a page starts at offset 20, which is where the expected "limit 20, 10"
      // comes from. The operators are RawMarkup because plain text would be escaped, turning >=
      // into &gt;=.
      Params all = {{"page", std::int64_t{3}},          {"rows", std::int64_t{10}},
                    {"offset", std::int64_t{20}},       {"ge", RawMarkup{">="}},
                    {"le", RawMarkup{"<="}},            {"user_id", hostile},
                    {"create_time_sta", hostile},       {"create_time_end", hostile},
                    {"check_state", hostile},           {"__sort__", std::string("create_time desc")}};
      auto full = set.Render(name, all);
      ASSERT_TRUE(full) << name << ": " << full.error().message();
      EXPECT_EQ(full->sql.find("1'"), std::string::npos) << full->sql;
      EXPECT_EQ(full->args.size(), leads ? 4u : 3u) << full->sql;
      // Each bound argument must be the hostile text unchanged, neither escaped nor cut.
      for (const auto& a : full->args) {
        EXPECT_EQ(a.storage(), Storage(hostile)) << full->sql;
      }
      EXPECT_NE(full->sql.find("create_time >= ?"), std::string::npos) << full->sql;
      EXPECT_NE(full->sql.find("create_time <= ?"), std::string::npos) << full->sql;
      if (std::string(kind) == "select") {
        EXPECT_NE(full->sql.find("order by create_time desc"), std::string::npos) << full->sql;
        EXPECT_NE(full->sql.find("limit 20, 10"), std::string::npos) << full->sql;
      } else {
        EXPECT_NE(full->sql.find(" records"), std::string::npos) << full->sql;
      }

      // Empty text makes a condition false, so the time and state filters drop out together with
      // their arguments and only user_id stays bound.
      Params bare = all;
      bare["create_time_sta"] = std::string();
      bare["create_time_end"] = std::string();
      bare["check_state"] = std::string();
      auto only_user = set.Render(name, bare);
      ASSERT_TRUE(only_user) << only_user.error().message();
      EXPECT_EQ(Storages(only_user->args), std::vector<Storage>{Storage(hostile)}) << only_user->sql;
      EXPECT_EQ(only_user->sql.find("create_time >="), std::string::npos) << only_user->sql;
    }
  }
}

}  // namespace
