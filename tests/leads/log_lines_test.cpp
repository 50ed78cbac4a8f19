#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/leads/helpers.h"

// Whatever a caller puts in a field that is logged (statement arguments of
// the lead form, the User-Agent of the access line), the request writes
// exactly the lines it writes for a plain value, and none of them carries a
// raw line break, control character or byte that is not UTF-8.
namespace {

constexpr const char* kAdd = "/api/v1/acquirer_student/add";

class LogLines : public testsupport::AppTest {
 protected:
  // What one request writes on standard output.
  static std::string Output(const std::function<void()>& request) {
    testing::internal::CaptureStdout();
    request();
    return testsupport::CapturedStdout();
  }
  static std::string Form(const std::string& field, const std::string& value, const std::string& phone) {
    boost::json::object body{{"name", "n"},          {"age_group", 3}, {"stu_link_person", "p"},
                             {"stu_phone", phone},   {"sch_id", 101},  {"address", "a"},
                             {"user_id", 42}};
    body[field] = value;
    return boost::json::serialize(body);
  }
  // Each line of text, checked; returns how many there are.
  static size_t CheckedLines(const std::string& text, const std::string& what) {
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
      ++n;
      for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        EXPECT_FALSE((c < 0x20 && c != '\t') || c == 0x7F) << what << ": byte " << int(c) << " in " << line;
        if (c == 0xC2 && i + 1 < line.size()) {
          const auto next = static_cast<unsigned char>(line[i + 1]);
          EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << what << ": C1 control in " << line;
        }
        EXPECT_FALSE(c == 0xE2 && line.compare(i, 3, "\xE2\x80\xA8") == 0) << what << ": U+2028 in " << line;
        EXPECT_FALSE(c == 0xE2 && line.compare(i, 3, "\xE2\x80\xA9") == 0) << what << ": U+2029 in " << line;
      }
      EXPECT_TRUE(Utf8(line)) << what << ": not UTF-8: " << line;
      if (!line.empty() && line.front() == '{') {
        boost::system::error_code ec;
        auto v = boost::json::parse(line, ec);
        EXPECT_FALSE(ec) << what << ": " << line;
        if (!ec) {
          EXPECT_NE(v.as_object().if_contains("level"), nullptr) << what << ": " << line;
          EXPECT_NE(v.as_object().at("level"), "severe") << what << ": " << line;
        }
      }
    }
    return n;
  }
  static bool Utf8(const std::string& s) {
    boost::system::error_code ec;
    boost::json::parse(boost::json::serialize(boost::json::string(s)), ec);
    return !ec;
  }
};

TEST_F(LogLines, HostileTextsMakeNoLinesOfTheirOwn) {
  leadtest::AddPartTime(*app_, 42, 57, "mk-42");
  const std::vector<std::string> hostile = {
      "\n{\"level\":\"severe\",\"content\":\"forged\"}\n",
      "x\r\n[SQL] select 1 [] - 0.1ms\r",
      "\x1b[2J\x1b[1;31mred\x1b[0m",
      "a\x7f\x08\x0b\x0c" + std::string(1, '\0') + "b",
      "\xc2\x85next line\xc2\x9b" "31m",
      "\xe2\x80\xa8line\xe2\x80\xa9paragraph",
      "\xff\xfe\xc0\xaf half \xe4\xb8",
      "\\n\\u000a\"]\", \"",
  };
  int phone = 0;
  auto next_phone = [&] { return "1370000" + std::to_string(1000 + phone++); };
  for (const char* field : {"name", "stu_link_person", "address"}) {
    const std::string plain_phone = next_phone();
    const size_t want = CheckedLines(
        Output([&] { ASSERT_EQ(app_->PostJson(kAdd, Form(field, "plain", plain_phone)).status, 200); }), "plain");
    ASSERT_GT(want, 0u);
    for (size_t i = 0; i < hostile.size(); ++i) {
      const std::string what = std::string(field) + " #" + std::to_string(i);
      const std::string phone_i = next_phone();
      testsupport::HttpReply reply;
      const std::string out = Output([&] { reply = app_->PostJson(kAdd, Form(field, hostile[i], phone_i)); });
      // Text that is not UTF-8 is refused by the database; the rest is stored.
      EXPECT_EQ(reply.body.find(R"({"code":200,)") == 0, i != 6) << what << ": " << reply.body;
      EXPECT_EQ(CheckedLines(out, what), want) << what << "\n" << out;
    }
  }
  // A header value of the access line: bytes a header may carry.
  const size_t want = CheckedLines(Output([&] { app_->Get("/api/v1/acquirer_student/page", "", {"User-Agent: plain"}); }), "agent");
  for (const std::string agent : {"\xc2\x9b" "2J\xc2\x85", "\xff\xfe\xe2\x80\xa8", "\xe2\x80\xa9\xc2\x80"}) {
    const std::string out = Output([&] { app_->Get("/api/v1/acquirer_student/page", "", {"User-Agent: " + agent}); });
    EXPECT_EQ(CheckedLines(out, "agent"), want) << agent << "\n" << out;
  }
}

}  // namespace
