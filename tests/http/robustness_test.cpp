#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/http/fixture.h"

namespace {

using httptest::RawExchange;
using httptest::RawStatus;
using testsupport::HttpDo;

class RobustnessTest : public httptest::FixtureTest {};

TEST_F(RobustnessTest, MalformedRequestsGetAnAnswerAndTheServerGoesOn) {
  // The last case is not a parse failure: %zz is a bad escape, yet the request is still routed and
  // answered with 200. The big header is 200 * 1024 = 204800 bytes of padding and gets 431, unlike
  // the 400 of broken syntax.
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
    // A steady clock is used because a change of the system time must not alter the measured
    // duration.
    auto start = std::chrono::steady_clock::now();
    // The 8000 here has to stay above the 5 second bound below. Were the exchange to give up by
    // itself sooner, the test would pass without the server having closed anything.
    std::string reply = RawExchange(fx_->port(), bytes, 8000);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "connection closed by the server";
    EXPECT_EQ(reply.find("200 OK"), std::string::npos);
  }
  EXPECT_EQ(HttpDo("GET", fx_->Url("/api/echo")).status, 200);
}

// Clients that send a header one byte at a time, each byte well within the
// idle limit: the whole header must still arrive within the read limit, so
// the server closes them, and it keeps serving others meanwhile.
TEST_F(RobustnessTest, TricklingHeadersAreCutOffAndOthersAreServed) {
  // The header lacks the blank line that ends a request, so it stays incomplete whatever is sent.
  // It is 104 bytes long, so the index used by the 50 rounds below stays inside it.
  const std::string header = "GET /api/echo HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(64, 'a');
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fx_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fds.push_back(fd);
  }
  // Runs parallel to fds. An entry only marks that the server hung up; the descriptor itself stays
  // open until the final loop, so its number is not reused meanwhile.
  std::vector<bool> closed(fds.size(), false);
  size_t open = fds.size();
  bool served = false;
  // 50 bytes at 200 ms each: ten times the fixture's read limit.
  for (size_t sent = 0; sent < 50 && open > 0; ++sent) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (closed[i]) {
        continue;
      }
      pollfd p{fds[i], POLLIN, 0};
      char buf[512];
      // The poll has a zero timeout and so never blocks the round. A recv result of 0 is an
      // orderly close and a negative one an error; a positive one means reply bytes arrived, and
      // the socket still counts as open. MSG_NOSIGNAL turns a write to a closed peer into an error
      // instead of a SIGPIPE that would kill the test process.
      if ((poll(&p, 1, 0) > 0 && recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) ||
          send(fds[i], &header[sent], 1, MSG_NOSIGNAL) < 0) {
        closed[i] = true;
        --open;
      }
    }
    // Two sleeps of 200 ms have passed by the third round, so the request is made about 0.4 s in,
    // before the 1 s read limit can have cut the tricklers off.
    if (sent == 2) {
      served = HttpDo("GET", fx_->Url("/api/echo")).status == 200;
    }
    // A trickling client: one byte per connection every 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (int fd : fds) {
    close(fd);
  }
  EXPECT_TRUE(served) << "a normal request was not served among trickling clients";
  EXPECT_EQ(open, 0u) << "trickling clients were never cut off";
}

TEST_F(RobustnessTest, InvalidUtf8IsReplacedInReplies) {
  // The literal is split before the b because a hex escape takes in every hex digit that follows.
  // The bytes ED A0 80 would encode a surrogate, which UTF-8 forbids, so each of the three is
  // replaced by its own EF BF BD.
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
  // Only the last position needs its own check: npos is the largest value, so a missing first or
  // second path makes one of the comparisons below fail.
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
