// How replies go out on the wire: whole when the client is slow to read,
// the connection header by version and keep-alive, and header values that
// cannot break the header block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/fixture.h"

namespace {

using httptest::RawExchange;
using httptest::RawHeaders;
using httptest::RawStatus;

class ReplyTest : public httptest::FixtureTest {};

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Splits back-to-back replies, each framed by its Content-Length.
std::vector<Reply> SplitReplies(const std::string& raw) {
  std::vector<Reply> out;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find("\r\n\r\n", pos);
    if (end == std::string::npos) {
      break;
    }
    Reply r;
    std::string head = raw.substr(pos, end + 4 - pos);
    r.status = RawStatus(head);
    r.headers = RawHeaders(head);
    size_t length = 0;
    for (const auto& [k, v] : r.headers) {
      if (k == "Content-Length") {
        length = std::stoul(v);
      }
    }
    r.body = raw.substr(end + 4, length);
    pos = end + 4 + length;
    out.push_back(std::move(r));
  }
  return out;
}

int Count(const Reply& r, const std::string& name) {
  int n = 0;
  for (const auto& [k, v] : r.headers) {
    n += k == name ? 1 : 0;
  }
  return n;
}

std::string Value(const Reply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) {
      return v;
    }
  }
  return "";
}

TEST_F(ReplyTest, LargeRepliesToASlowReaderArriveWholeAndKeepAliveHolds) {
  // Two pipelined requests, read only after the server has filled the socket:
  // the first reply must finish under the write timer and the second follow.
  const std::string req = "GET /api/big HTTP/1.1\r\nHost: x\r\n\r\nGET /api/big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto replies = SplitReplies(RawExchange(fx_->port(), req, 15000, false, 300));
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), httptest::kBigReplyBytes);
    bool intact = true;
    for (size_t i = 0; i < r.body.size() && intact; ++i) {
      intact = r.body[i] == static_cast<char>('a' + i % 26);
    }
    EXPECT_TRUE(intact);
  }
  EXPECT_EQ(Count(replies[0], "Connection"), 0);
  EXPECT_EQ(Value(replies[1], "Connection"), "close");
}

TEST_F(ReplyTest, ConnectionHeaderByVersionAndKeepAlive) {
  struct Case {
    std::string name, request, connection;
    size_t replies;  // a kept-alive connection answers the second request too
  } cases[] = {
      {"1.1 default", "GET /api/hello HTTP/1.1\r\nHost: x\r\n\r\nGET /api/hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "", 2},
      {"1.1 close", "GET /api/hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /api/hello HTTP/1.1\r\nHost: x\r\n\r\n", "close", 1},
      {"1.0 default", "GET /api/hello HTTP/1.0\r\n\r\nGET /api/hello HTTP/1.0\r\n\r\n", "", 1},
      {"1.0 keep-alive", "GET /api/hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /api/hello HTTP/1.0\r\n\r\n", "keep-alive", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = SplitReplies(RawExchange(fx_->port(), c.request));
    ASSERT_EQ(replies.size(), c.replies);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(Value(replies[0], "Connection"), c.connection);
    EXPECT_LE(Count(replies[0], "Connection"), 1);
    EXPECT_EQ(Count(replies[0], "Content-Length"), 1);
    EXPECT_EQ(Count(replies[0], "Date"), 1);
  }
}

TEST_F(ReplyTest, LineBreaksInHeaderValuesAreSentAsSpaces) {
  auto replies = SplitReplies(RawExchange(
      fx_->port(), "GET /api/header?v=a%0D%0AX-Injected:%201%0Ab HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(Value(replies[0], "X-Echo"), "a  X-Injected: 1 b");
  EXPECT_EQ(Count(replies[0], "X-Injected"), 0);
  EXPECT_EQ(replies[0].body, "ok");
}

}  // namespace
