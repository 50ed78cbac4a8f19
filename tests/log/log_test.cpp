/*
 * Runs the logger through its public calls and checks what it leaves on disk. A test fills a
 * LogConf, passes it to Setup, logs through the macros and then calls Close, so that the files are
 * complete before they are read back as one JSON object per line. Configuration and clock belong
 * to the whole process rather than to a logger object, which is why the fixture puts both back
 * after a test. Rotation is driven by a replaced clock, so no test waits for a real midnight.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A file that cannot be opened reads as an empty string, so a missing log and an empty log look
// the same to callers.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A missing file gives an empty vector, which the zero counts in LevelIsTheLowestWritten accept. A
// line that is not a JSON object throws and fails the test.
std::vector<boost::json::object> Lines(const fs::path& p) {
  std::vector<boost::json::object> out;
  std::istringstream in(ReadText(p));
  std::string line;
  while (std::getline(in, line)) {
    out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

std::string Gunzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_NE(f, nullptr) << p;
  if (f == nullptr) {
    return "";
  }
  std::string out;
  char buf[4096];
  int n = 0;
  // gzread gives 0 at the end and -1 on an error; both end the loop, so a damaged archive yields
  // only the text decoded up to there.
  while ((n = gzread(f, buf, sizeof(buf))) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  gzclose(f);
  return out;
}

// A local time of day on a fixed date (the tests run under TZ=Asia/Shanghai).
system_clock::time_point At(int year, int month, int day, int hour) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: At(2024, 5, 1, 9) stores 124 and 4.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

class LogFiles : public testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    // The process id keeps parallel runs apart and the counter keeps the tests of one run apart.
    dir_ = fs::temp_directory_path() / ("vx-log-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir_);
  }
  // Some tests install a clock that reads one of their local variables by reference. That variable
  // is gone by now, so the clock is replaced here before the next test logs. The default Setup
  // takes the logger off dir_ before the directory is deleted.
  void TearDown() override {
    platform::log::Close();
    platform::log::SetClock(nullptr);
    ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
    fs::remove_all(dir_);
  }
  platform::log::LogConf FileConf() {
    platform::log::LogConf c;
    c.Mode = "file";
    c.Path = dir_.string();
    return c;
  }
  fs::path dir_;
};

TEST_F(LogFiles, OneFilePerLevelWithTheLineFields) {
  platform::log::LogConf c = FileConf();
  c.ServiceName = "svc";
  ASSERT_FALSE(platform::log::Setup(c));
  // Only the CTX macro receives these ids, so the error line must carry them while the info line
  // must have no trace key at all.
  platform::Context ctx;
  ctx.trace_id = "t1";
  ctx.span_id = "s1";
  VX_LOG_INFO("hello {}", 1);
  VX_LOG_ERROR_CTX(ctx, "bad <{}>", "thing");
  VX_LOG_SEVERE("worse");
  platform::log::Close();

  auto info = Lines(dir_ / "info.log");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].at("level").as_string(), "info");
  EXPECT_EQ(info[0].at("content").as_string(), "hello 1");
  EXPECT_EQ(info[0].at("service").as_string(), "svc");
  std::string caller(info[0].at("caller").as_string());
  size_t at = caller.find("log_test.cpp:");
  ASSERT_NE(at, std::string::npos) << caller;
  // "log_test.cpp:" is 13 characters long, so the number starts at at + 13.
  EXPECT_GT(std::stoi(caller.substr(at + 13)), 0) << caller;
  std::string ts(info[0].at("@timestamp").as_string());
  EXPECT_EQ(ts.size(), 29u) << ts;  // 2024-05-01T08:00:00.000+08:00
  // Date, time and milliseconds take 23 characters and the offset 6, which makes the 29 checked
  // above.
  EXPECT_EQ(ts.substr(23), "+08:00") << ts;
  EXPECT_FALSE(info[0].contains("trace"));

  auto error = Lines(dir_ / "error.log");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].at("level").as_string(), "error");
  EXPECT_EQ(error[0].at("content").as_string(), "bad <thing>");
  EXPECT_EQ(error[0].at("trace").as_string(), "t1");
  EXPECT_EQ(error[0].at("span").as_string(), "s1");

  auto severe = Lines(dir_ / "severe.log");
  ASSERT_EQ(severe.size(), 1u);
  EXPECT_EQ(severe[0].at("level").as_string(), "severe");
}

TEST_F(LogFiles, LevelIsTheLowestWritten) {
  struct Case {
    const char* level;
    size_t info, error, severe;
  };
  for (const Case& c : {Case{"info", 1, 1, 1}, Case{"error", 0, 1, 1}, Case{"severe", 0, 0, 1}}) {
    // Removing the directory keeps lines of the previous level out of the counts; it also means
    // that logging has to work when the directory does not exist yet.
    fs::remove_all(dir_);
    platform::log::LogConf conf = FileConf();
    conf.Level = c.level;
    ASSERT_FALSE(platform::log::Setup(conf));
    VX_LOG_INFO("i");
    VX_LOG_ERROR("e");
    VX_LOG_SEVERE("s");
    platform::log::Close();
    EXPECT_EQ(Lines(dir_ / "info.log").size(), c.info) << c.level;
    EXPECT_EQ(Lines(dir_ / "error.log").size(), c.error) << c.level;
    EXPECT_EQ(Lines(dir_ / "severe.log").size(), c.severe) << c.level;
  }
}

TEST_F(LogFiles, TimeFormat) {
  platform::log::SetClock([] { return At(2024, 5, 1, 9); });
  platform::log::LogConf c = FileConf();
  c.TimeFormat = "%Y/%m/%d %H:%M:%S";
  ASSERT_FALSE(platform::log::Setup(c));
  VX_LOG_INFO("x");
  platform::log::Close();
  auto info = Lines(dir_ / "info.log");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].at("@timestamp").as_string(), "2024/05/01 09:00:00");
}

TEST_F(LogFiles, SecretsNeverWritten) {
  ASSERT_FALSE(platform::log::Setup(FileConf()));
  platform::log::AddSecret("s3cr&t");
  platform::log::AddSecret("");  // ignored, must not blank everything
  VX_LOG_ERROR("dsn user:s3cr&t@tcp(h) and again s3cr&t");
  platform::log::Close();
  std::string text = ReadText(dir_ / "error.log");
  // Looks for the part before the & in the raw text, because a search for the whole secret would
  // miss a copy whose & was written as a JSON escape.
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
  auto lines = Lines(dir_ / "error.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("content").as_string(), "dsn user:******@tcp(h) and again ******");
}

TEST_F(LogFiles, DailyRotationCompressionAndKeepDays) {
  auto now = At(2024, 5, 10, 23);
  // Captured by reference, so assigning to now moves the logger's clock too.
  platform::log::SetClock([&now] { return now; });
  // A rotated file from long ago and one inside the kept days.
  std::ofstream(dir_ / "info.log-2024-05-01.gz") << "old";
  std::ofstream(dir_ / "info.log-2024-05-08.gz") << "recent";
  std::ofstream(dir_ / "error.log-2024-05-01") << "other level";

  platform::log::LogConf c = FileConf();
  c.Compress = true;
  // The rotation happens on May 11. Three days back is May 8, so that archive stays, while the one
  // of May 1 goes.
  c.KeepDays = 3;
  ASSERT_FALSE(platform::log::Setup(c));
  VX_LOG_INFO("day ten");
  now = At(2024, 5, 11, 1);  // past local midnight
  VX_LOG_INFO("day eleven");
  platform::log::Close();

  // The archive is named after the day its lines were written, the 10th, not the day of the
  // rotation. These checks follow Close directly, so compressing and deleting old files must be
  // finished when it returns.
  EXPECT_TRUE(fs::exists(dir_ / "info.log-2024-05-10.gz"));
  EXPECT_FALSE(fs::exists(dir_ / "info.log-2024-05-10"));
  EXPECT_NE(Gunzip(dir_ / "info.log-2024-05-10.gz").find("day ten"), std::string::npos);
  auto current = Lines(dir_ / "info.log");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].at("content").as_string(), "day eleven");
  EXPECT_FALSE(fs::exists(dir_ / "info.log-2024-05-01.gz"));  // older than 3 days
  EXPECT_TRUE(fs::exists(dir_ / "info.log-2024-05-08.gz"));
  EXPECT_TRUE(fs::exists(dir_ / "error.log-2024-05-01"));  // error.log has not rotated yet
}

TEST_F(LogFiles, RotationWithoutCompressionKeepsPlainFiles) {
  auto now = At(2024, 5, 10, 12);
  platform::log::SetClock([&now] { return now; });
  ASSERT_FALSE(platform::log::Setup(FileConf()));
  VX_LOG_ERROR("first");
  // Two days pass with no line on the 11th; the rotated file must still be named after the 10th.
  now = At(2024, 5, 12, 12);
  VX_LOG_ERROR("second");
  platform::log::Close();
  EXPECT_NE(ReadText(dir_ / "error.log-2024-05-10").find("first"), std::string::npos);
  EXPECT_EQ(Lines(dir_ / "error.log").size(), 1u);
}

TEST_F(LogFiles, VolumeModeUsesServiceAndHostDirectories) {
  platform::log::LogConf c = FileConf();
  c.Mode = "volume";
  c.ServiceName = "svc";
  ASSERT_FALSE(platform::log::Setup(c));
  VX_LOG_INFO("v");
  platform::log::Close();
  // Zero filled and passed one byte short, so the name stays terminated even if it is cut off.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(Lines(dir_ / "svc" / host / "info.log").size(), 1u);
}

TEST_F(LogFiles, DirectoryThatCannotBeMadeIsAnError) {
  // A regular file in the middle of the path makes creating the directory fail for every user,
  // root included, which permission bits would not do.
  std::ofstream(dir_ / "file") << "x";
  platform::log::LogConf c = FileConf();
  c.Path = (dir_ / "file" / "sub").string();
  platform::Error e = platform::log::Setup(c);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(c.Path), std::string::npos) << e.message();
}

}  // namespace
