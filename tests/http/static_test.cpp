#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/http/fixture.h"

namespace {

using testsupport::HttpDo;

class StaticTest : public httptest::FixtureTest {
 protected:
  static std::string Read(const std::string& rel) {
    std::ifstream f(fx_->asserts() + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

TEST_F(StaticTest, ServesFilesWithTypeAndModificationTime) {
  struct Case {
    std::string path, file, type;
  } cases[] = {
      {"/asserts/qrcode/1234.png", "qrcode/1234.png", "image/png"},
      {"/asserts/qrcode/noext", "qrcode/noext", "image/png"},  // from the first bytes
      {"/asserts/hello.txt", "hello.txt", "text/plain; charset=utf-8"},
      {"/asserts/site/", "site/index.html", "text/html; charset=utf-8"},
      {"/asserts//qrcode/./1234.png", "qrcode/1234.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = HttpDo("GET", fx_->Url(c.path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Read(c.file));
    EXPECT_EQ(r.Header("content-type"), c.type);
    EXPECT_FALSE(r.Header("last-modified").empty());
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  }
}

TEST_F(StaticTest, RefusedPathsAre200WithEmptyBody) {
  for (std::string path : {"/asserts/qrcode/9999.png", "/asserts/qrcode", "/asserts/qrcode/", "/asserts/empty",
                           "/asserts/nothing/here/at/all"}) {
    SCOPED_TRACE(path);
    auto r = HttpDo("GET", fx_->Url(path));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "") << "never a listing";
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  }
}

TEST_F(StaticTest, DirectoryAndIndexRedirects) {
  struct Case {
    std::string path;
    std::string location;
  } cases[] = {
      {"/asserts/site", "site/"},
      {"/asserts/site/index.html", "./"},
      {"/asserts/site?x=1", "site/?x=1"},
      {"/asserts/hello.txt/", "../hello.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = HttpDo("GET", fx_->Url(c.path));
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("location"), c.location);
  }
}

TEST_F(StaticTest, ConditionalAndRangeRequests) {
  auto full = HttpDo("GET", fx_->Url("/asserts/hello.txt"));
  ASSERT_EQ(full.status, 200);
  std::string lm = full.Header("last-modified");
  auto not_modified = HttpDo("GET", fx_->Url("/asserts/hello.txt"), "", {"If-Modified-Since: " + lm});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");
  auto modified = HttpDo("GET", fx_->Url("/asserts/hello.txt"), "",
                         {"If-Modified-Since: Mon, 02 Jan 2006 15:04:05 GMT"});
  EXPECT_EQ(modified.status, 200);

  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"items=1-2", 416, "invalid range\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = HttpDo("GET", fx_->Url("/asserts/hello.txt"), "", {"Range: " + c.range});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("content-range"), c.content_range);
  }
}

TEST_F(StaticTest, NothingAboveTheDirectoryIsReached) {
  for (std::string path :
       {"/asserts/../secret.txt", "/asserts/%2e%2e/secret.txt", "/asserts/qrcode/..%2f..%2fsecret.txt",
        "/asserts/qrcode/../../secret.txt", "/asserts/a/../../secret.txt", "/asserts/..%2fsecret.txt"}) {
    SCOPED_TRACE(path);
    std::string reply = httptest::RawExchange(fx_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(httptest::RawStatus(reply), 0);
    EXPECT_EQ(reply.find("outside"), std::string::npos) << reply;
  }
}

}  // namespace
