/*
 * Drives the QR code route and the hello route of a running app over HTTP and checks what they
 * leave in Redis, on disk and on stdout. Call is the common entry: it sends the request with a
 * token for the given user, captures the printed text and notes the image path in files_, which
 * the suite teardown deletes. SceneOf then cuts the scene id out of the reply, and
 * StoredRecordText fetches that scene's record from Redis. Image paths are relative, so they must
 * resolve from the working directory of the test process.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/signin/helpers.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

using signintest::KeysOf;
using signintest::ParseJson;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Strips the line ends that command output carries at its tail; other white space stays, and text
// made of line ends alone comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// The scene record as Redis holds it: its JSON text stored as a JSON string.
std::string StoredRecordText(const std::string& scene) {
  // This parse removes the outer layer alone: a stored value of "{\"userId\":4242}" comes back as
  // {"userId":4242}, still text. Callers parse it again to reach the fields, while the checksum
  // test needs exactly this text.
  boost::json::value v = ParseJson(Trim(testsupport::RedisCli("get qrcode:jz:" + scene)));
  EXPECT_TRUE(v.is_string()) << serialize(v);
  return v.is_string() ? std::string(v.as_string()) : "";
}

class QrCodeTest : public testsupport::AppTest {
 protected:
  // This static function hides the one in AppTest, so it has to call that one itself. Removing a
  // file that is already gone is not an error.
  static void TearDownTestSuite() {
    for (const auto& f : files_) {
      std::filesystem::remove(f);
    }
    AppTest::TearDownTestSuite();
  }
  void SetUp() override { app_->WechatControl(R"({"reset": true})"); }

  // Calls the route with stdout captured.
  static boost::json::value Call(std::int64_t user_id, std::string* out = nullptr) {
    // gtest allows one stdout capture at a time, so it is closed right after the request, before
    // any check can leave the function.
    testing::internal::CaptureStdout();
    auto r = app_->Get("/api/user/share/jzQrcode", app_->TokenFor(user_id));
    std::string printed = testsupport::CapturedStdout();
    if (out != nullptr) {
      *out = printed;
    }
    EXPECT_EQ(r.status, 200);
    boost::json::value v = ParseJson(r.body);
    // A failed call answers with null data and has no image to note. The set also absorbs a path
    // that two calls in one second share.
    if (v.is_object() && v.as_object().contains("data") && v.at("data").is_object()) {
      files_.insert(std::string(v.at("data").at("fileId").as_string()));
    }
    return v;
  }
  static std::string SceneOf(const boost::json::value& reply) {
    std::string file(reply.at("data").at("fileId").as_string());
    const std::string prefix = "asserts/qrcode/";
    EXPECT_EQ(file.rfind(prefix, 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".png") << file;
    // For "asserts/qrcode/u4242-123.png" the prefix takes 15 of 28 characters and the ending 4,
    // which leaves the 9 of "u4242-123".
    return file.substr(prefix.size(), file.size() - prefix.size() - 4);
  }

  static std::set<std::string> files_;
};

std::set<std::string> QrCodeTest::files_;

TEST_F(QrCodeTest, MakesSceneRecordAndServesTheImage) {
  const std::int64_t uid = 4242;
  // The clock is read on both sides of the call, so the record's timestamp can be checked as a
  // range even if a second turns meanwhile.
  const std::int64_t before = signintest::Now();
  std::string out;
  boost::json::value reply = Call(uid, &out);
  const std::int64_t after = signintest::Now();
  ASSERT_EQ(reply.at("code"), 200) << serialize(reply);
  ASSERT_EQ(KeysOf(reply.at("data")), (std::vector<std::string>{"id", "fileId"}));
  EXPECT_EQ(reply.at("data").at("id"), 0);
  const std::string scene = SceneOf(reply);
  const std::string file(reply.at("data").at("fileId").as_string());

  // The record, under its key for an hour; the scene id is derived from it.
  const std::string key = "qrcode:jz:" + scene;
  const std::string stored = StoredRecordText(scene);
  boost::json::value record = ParseJson(stored);
  EXPECT_EQ(record.at("userId"), uid);
  EXPECT_EQ(record.at("type"), "JzQrCode");
  EXPECT_GE(record.at("timestamp").as_int64(), before);
  EXPECT_LE(record.at("timestamp").as_int64(), after);
  // The checksum runs over the stored bytes as they are; parsing and serializing the record first
  // could change spacing or key order and so the result.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
  EXPECT_EQ(scene, "u" + std::to_string(uid) + "-" + std::to_string(crc));
  const int ttl = std::stoi(Trim(testsupport::RedisCli("ttl " + key)));
  // Ten seconds of slack cover the time that passes between the write and this query.
  EXPECT_GT(ttl, 3590);
  EXPECT_LE(ttl, 3600);

  EXPECT_NE(out.find("--uid= " + scene + "\n"), std::string::npos) << out;

  // The image on disk and through the static route.
  const std::string png = ReadFile(file);
  ASSERT_GT(png.size(), 8u);
  // These eight bytes are the signature that starts a PNG file.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto served = app_->Get("/" + file);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, png);
}

TEST_F(QrCodeTest, EachSecondGivesANewScene) {
  const std::int64_t uid = 4343;
  // Start right after a second turns, so that two quick calls share it.
  const std::int64_t start = signintest::Now();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return signintest::Now() != start; }, std::chrono::seconds(2),
                                     std::chrono::milliseconds(5)));
  std::string first = SceneOf(Call(uid));
  const std::int64_t t1 = signintest::Now();
  std::string again = SceneOf(Call(uid));
  // This guard covers a second that turns during the repeated call. The wait above covers the
  // first call, whose own second is not compared with t1.
  if (signintest::Now() == t1) {
    EXPECT_EQ(first, again);
  }
  // The record holds the time in seconds, so once t1 has passed its text differs and the scene id
  // derived from it changes.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return signintest::Now() != t1; }, std::chrono::seconds(2),
                                     std::chrono::milliseconds(5)));
  std::string second = SceneOf(Call(uid));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::filesystem::exists("asserts/qrcode/" + first + ".png"));
  EXPECT_TRUE(std::filesystem::exists("asserts/qrcode/" + second + ".png"));
}

TEST_F(QrCodeTest, WechatFailureFailsTheRouteAndKeepsTheRecord) {
  const std::int64_t uid = 4444;
  // Drop the cached access token so that both WeChat calls are exercised.
  for (const std::string path : {"/cgi-bin/token", "/wxa/getwxacodeunlimit"}) {
    SCOPED_TRACE(path);
    testsupport::RedisCli("del cache:wechat:token:");
    // The pieces join into one JSON object whose fail_path is the current path; the reset clears
    // what the previous round set.
    app_->WechatControl(R"({"reset": true, "fail": "close", "fail_path": ")" + path + R"("})");
    std::string out;
    boost::json::value reply = Call(uid, &out);
    const std::int64_t called = signintest::Now();
    EXPECT_EQ(reply.at("code"), 500);
    EXPECT_NE(reply.at("msg"), "");
    EXPECT_TRUE(reply.at("data").is_null());
    // The line is printed and the scene record stays for its hour.
    auto pos = out.find("--uid= u4444-");
    ASSERT_NE(pos, std::string::npos) << out;
    // The marker "--uid= " is 7 characters long. In "--uid= u4444-99" with its line end at 15, the
    // length is 15 - 0 - 7 = 8, giving "u4444-99".
    std::string scene = out.substr(pos + 7, out.find('\n', pos) - pos - 7);
    boost::json::value record = ParseJson(StoredRecordText(scene));
    EXPECT_EQ(record.at("userId"), uid);
    // A new second, so a new scene, for the next round.
    testsupport::WaitUntil([&] { return signintest::Now() > called; }, std::chrono::seconds(2),
                           std::chrono::milliseconds(5));
  }
}

TEST_F(QrCodeTest, HelloAnswersEmpty200WhateverWechatDoes) {
  // With the old image gone, finding the file afterwards proves that this request wrote it.
  std::filesystem::remove("asserts/qrcode/1234.png");
  auto r = app_->Get("/api/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(std::filesystem::exists("asserts/qrcode/1234.png"));
  EXPECT_EQ(testsupport::RedisCli("exists qrcode:jz:1234"), "0\n");

  testsupport::RedisCli("del cache:wechat:token:");
  app_->WechatControl(R"({"fail": "close"})");
  r = app_->Get("/api/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // An empty error shows that the reply really arrived, rather than the connection failing.
  EXPECT_EQ(r.error, "");
}

// Downloads of the image while it is being written again get it whole: the
// old image or the new one, never an empty or a cut-off file.
TEST_F(QrCodeTest, ImageRewrittenWhileDownloadedIsAlwaysWhole) {
  const std::string path = "asserts/qrcode/1234.png";
  ASSERT_EQ(app_->Get("/api/hello").status, 200);
  // The reference for each download. Comparing against one copy works because every rewrite is
  // expected to produce the same bytes.
  const std::string image = ReadFile(path);
  ASSERT_FALSE(image.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::atomic<int> reads{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      while (!stop) {
        app_->Get("/api/hello");
        ++writes;
      }
    });
  }
  for (int r = 0; r < 6; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        auto got = app_->Get("/" + path);
        ++reads;
        // Mismatches are counted here and judged once after the join, so a bad run gives one
        // message with totals.
        if (got.status != 200 || got.body != image) {
          ++broken;
        }
      }
    });
  }
  // Downloads and rewrites race for a while on purpose.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& t : threads) {
    t.join();
  }
  // These floors reject a run in which the threads hardly overlapped and zero broken downloads
  // would mean little.
  EXPECT_GT(writes.load(), 10);
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " downloads during " << writes.load() << " writes";
  EXPECT_EQ(ReadFile(path), image);
  // Nothing is left beside the image.
  for (const auto& entry : std::filesystem::directory_iterator("asserts/qrcode")) {
    // Searching backwards from position 0 can match at the start alone. "1234.png" itself passes
    // because the prefix ends in a dot; "1234.png.x" would not.
    EXPECT_EQ(entry.path().filename().string().rfind("1234.png.", 0), std::string::npos) << entry.path();
  }
}

}  // namespace
