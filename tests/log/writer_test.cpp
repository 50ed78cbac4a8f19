#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// Standard output redirected into a pipe for the life of the object; the
// previous descriptor is restored afterwards.
class StdoutPipe {
 public:
  StdoutPipe() {
    // Text still buffered belongs to the old descriptor and has to go out before descriptor 1 is
    // swapped.
    std::fflush(stdout);
    saved_ = ::dup(1);
    EXPECT_EQ(::pipe(fds_), 0);
    ::dup2(fds_[1], 1);
  }
  ~StdoutPipe() {
    // Flushed while descriptor 1 is still the pipe, so leftovers of the test do not show up on the
    // real output.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // What reached the pipe within wait, read without flushing anything.
  std::string ReadFor(std::chrono::milliseconds wait, std::string_view until) {
    // Returns as soon as until has arrived, otherwise with whatever came before the deadline. A
    // wait of 0 takes only what is already in the pipe.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds_[0], POLLIN, 0};
      // A negative timeout makes poll wait forever, so a deadline already passed is clamped to 0.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
        break;
      }
      char buf[4096];
      ssize_t n = ::read(fds_[0], buf, sizeof(buf));
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

// Gives an empty string while the file does not exist yet, so callers can poll with it.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(LogWriter, ConsoleLinesStayWholeAndInOrderPerThreadBesidePrintedText) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        VX_LOG_INFO("w{} {}", t, i);
        if (t == 0) {
          // other writers of stdout (through Print) keep their place
          platform::log::Print("plain " + std::to_string(i) + "\n");
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  platform::log::Close();
  std::string out = testsupport::CapturedStdout();

  std::vector<int> next(kThreads, 0);
  int plain = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("plain ")) {
      ASSERT_EQ(line, "plain " + std::to_string(plain)) << "printed line out of place";
      // thread 0 logged its line i before printing "plain i"
      ASSERT_EQ(next[0], plain + 1) << line;
      ++plain;
      continue;
    }
    auto obj = boost::json::parse(line).as_object();  // a torn line does not parse
    std::string content(obj.at("content").as_string());
    int t = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(content.c_str(), "w%d %d", &t, &i), 2) << content;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next[t], kLines) << "lines lost of thread " << t;
  }
  EXPECT_EQ(plain, kLines);
}

TEST(LogWriter, ConsoleLinesReachStdoutWithoutAnExplicitFlush) {
  StdoutPipe pipe;
  VX_LOG_ERROR("at once");
  // Error lines are out when Write returns.
  EXPECT_NE(pipe.ReadFor(std::chrono::milliseconds(0), "at once").find("\"content\":\"at once\""),
            std::string::npos);
  // The five seconds are only an upper limit, since ReadFor returns when the text arrives.
  VX_LOG_INFO("soon");
  // Info lines are pushed out by the background flush, not only at Close.
  EXPECT_NE(pipe.ReadFor(std::chrono::seconds(5), "soon").find("\"content\":\"soon\""), std::string::npos);
}

TEST(LogWriter, FileLinesReachTheFilesWithoutClose) {
  fs::path dir = fs::temp_directory_path() / ("vx-logw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  platform::log::LogConf c;
  c.Mode = "file";
  c.Path = dir.string();
  ASSERT_FALSE(platform::log::Setup(c));

  VX_LOG_ERROR("error now");
  EXPECT_NE(ReadText(dir / "error.log").find("error now"), std::string::npos);

  VX_LOG_INFO("info soon");
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return ReadText(dir / "info.log").find("info soon") != std::string::npos; }, std::chrono::seconds(5),
      std::chrono::milliseconds(50)));

  platform::log::Close();
  ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
  fs::remove_all(dir);
}

// Timestamps of lines in one second, the next second, and another format in
// the same second: nothing carried over from the line before.
TEST(LogWriter, TimestampsFollowTheClockAndTheFormat) {
  using std::chrono::milliseconds;
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 8;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;
  const auto base = std::chrono::system_clock::from_time_t(std::mktime(&tm));  // 08:00:59 local
  std::chrono::system_clock::time_point now = base;
  platform::log::SetClock([&now] { return now; });

  struct Case {
    milliseconds at;
    const char* format;
    std::string want;
  } cases[] = {
      {milliseconds(5), "", "2024-05-01T08:00:59.005+08:00"},
      {milliseconds(999), "", "2024-05-01T08:00:59.999+08:00"},
      {milliseconds(1000), "", "2024-05-01T08:01:00.000+08:00"},
      {milliseconds(1001), "%H:%M:%S", "08:01:00"},
      {milliseconds(1002), "", "2024-05-01T08:01:00.002+08:00"},
      {milliseconds(-1000 * 86400), "%Y-%m-%d", "2024-04-30"},
  };
  for (const Case& c : cases) {
    platform::log::LogConf conf;
    conf.TimeFormat = c.format;
    ASSERT_FALSE(platform::log::Setup(conf));
    now = base + c.at;
    testing::internal::CaptureStdout();
    VX_LOG_INFO("tick");
    std::string out = testsupport::CapturedStdout();
    auto obj = boost::json::parse(out).as_object();
    EXPECT_EQ(obj.at("@timestamp").as_string(), c.want) << c.at.count() << " " << c.format;
  }
  platform::log::SetClock(nullptr);
  ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
}

// The content is escaped the same wherever a character falls in it: at the
// start, inside or after a long plain run, and at the end.
TEST(LogWriter, ContentIsEscapedWhereverACharacterFalls) {
  ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
  struct Case {
    std::string raw, escaped;
  } cases[] = {
      {"\"", "\\\""},          {"\\", "\\\\"},       {"<", "\\u003c"},     {">", "\\u003e"},
      {"&", "\\u0026"},         {"\n", "\\n"},          {"\x01", "\\u0001"},  {"\x1f", "\\u001f"},
      {"\x7f", "\\u007f"},      {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"}, {" ", " "},
      {"~", "~"},
  };
  const std::string plain = "abcdefghijklmnopqrstu";
  for (const auto& c : cases) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.raw[0])) << " at "
                                      << at);
      testing::internal::CaptureStdout();
      VX_LOG_ERROR("{}", plain.substr(0, at) + c.raw + plain.substr(at));
      std::string out = testsupport::CapturedStdout();
      EXPECT_NE(out.find("\"content\":\"" + plain.substr(0, at) + c.escaped + plain.substr(at) + "\""),
                std::string::npos)
          << out;
    }
  }
}

// Only the secret itself is masked, never a piece of another word: a
// one-character secret leaves paths and addresses as they were. (Last in
// this file: secrets stay registered for the rest of the process.)
TEST(LogMasking, MaskingAltersNothingButTheSecret) {
  ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
  platform::log::AddSecret("e");
  platform::log::AddSecret("1");
  platform::log::AddSecret("hunter22");
  platform::log::AddSecret("p@ss:w0rd!");
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"GET /api/user/info", "GET /api/user/info"},
      {"from 127.0.0.1:51234 v1.2 e-mail", "from 127.0.0.1:51234 v1.2 e-mail"},
      {"user:hunter22@tcp(h)", "user:******@tcp(h)"},
      {"?token=hunter22&next=x", "?token=******&next=x"},
      {"\"hunter22\". It was hunter22.", "\"******\". It was ******."},
      {"hunter222 xhunter22 hunter22_x hunter22.x", "hunter222 xhunter22 hunter22_x hunter22.x"},
      {"u:p@ss:w0rd!@tcp", "u:******@tcp"},
      {"token=1", "token=******"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    VX_LOG_ERROR("{}", c.text);
    std::string out = testsupport::CapturedStdout();
    EXPECT_EQ(boost::json::parse(out).as_object().at("content").as_string(), c.logged) << c.text;
  }
}

}  // namespace
