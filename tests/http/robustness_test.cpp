#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>

#include "tests/http/fixture.h"

namespace {

using httptest::Fixture;
using httptest::RawExchange;
using httptest::RawStatus;
using testsupport::HttpDo;

class RobustnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fx_ = new Fixture(); }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  static Fixture* fx_;
};
Fixture* RobustnessTest::fx_ = nullptr;

TEST_F(RobustnessTest, MalformedRequestsGetAnAnswerAndTheServerGoesOn) {
  struct Case {
    std::string name, bytes;
    int status;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"bad header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"bad content length", "POST /api/echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"bad chunk", "POST /api/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"huge header", "GET /api/echo HTTP/1.1\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n", 431},
      {"bad escape in path", "GET /api/items/%zz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = RawExchange(fx_->port(), c.bytes, 3000);
    EXPECT_EQ(RawStatus(reply), c.status) << reply.substr(0, 200);
  }
  EXPECT_EQ(HttpDo("GET", fx_->Url("/api/echo")).status, 200);
}

TEST_F(RobustnessTest, SlowAndSilentClientsAreDisconnected) {
  // A header that never completes, and a body that never arrives: the
  // connection is closed by the read time limits (1 s in the fixture).
  for (std::string bytes : {std::string("GET /api/echo HTTP/1.1\r\nHost: x\r\n"),
                            std::string("POST /api/echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort"),
                            std::string()}) {
    auto start = std::chrono::steady_clock::now();
    std::string reply = RawExchange(fx_->port(), bytes, 8000);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "connection closed by the server";
    EXPECT_EQ(reply.find("200 OK"), std::string::npos);
  }
  EXPECT_EQ(HttpDo("GET", fx_->Url("/api/echo")).status, 200);
}

TEST_F(RobustnessTest, InvalidUtf8IsReplacedInReplies) {
  std::string body = "{\"iv\":\"a\xff\xfe" "b\",\"encryptedData\":\"\xed\xa0\x80\",\"sex\":1}";
  auto r = HttpDo("POST", fx_->Url("/api/wrap"), body, {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"code\":200,\"msg\":\"\",\"data\":{\"iv\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\",\"encryptedData\":\""
                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"sex\":1,\"network_id\":0}}");
}

TEST_F(RobustnessTest, PipelinedRequestsAreAnsweredInOrder) {
  std::string reply = RawExchange(fx_->port(),
                                  "GET /api/items/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /api/items/2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /api/items/3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto p1 = reply.find("/api/items/1");
  auto p2 = reply.find("/api/items/2");
  auto p3 = reply.find("/api/items/3");
  ASSERT_NE(p3, std::string::npos) << reply;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
}

TEST_F(RobustnessTest, Http10ClosesAfterTheReply) {
  std::string reply = RawExchange(fx_->port(), "GET /api/echo HTTP/1.0\r\n\r\n", 3000);
  EXPECT_EQ(RawStatus(reply), 200);
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 200"));
}

}  // namespace
