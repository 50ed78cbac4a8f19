// Clients that break the protocol on purpose, over a real socket: each gets
// its status or a closed connection, nothing hidden in a body is served, and
// the server goes on answering others.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/http/fixture.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Exchange {
  std::string reply;
  bool closed = false;  // the server closed the connection
};

// Sends bytes while reading whatever comes back (a server that answers
// early, or pipelined replies, never deadlock the exchange), then reads
// until the server closes or the time is up.
Exchange Converse(int port, const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  Exchange ex;
  int fd = Connect(port);
  if (fd < 0) {
    return ex;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  bool can_send = true;
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (can_send && sent < bytes.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 50) < 0) {
      break;
    }
    if (p.revents & POLLOUT) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (errno != EAGAIN) {
        can_send = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        ex.reply.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        ex.closed = true;
        break;
      }
    }
  }
  close(fd);
  return ex;
}

int Status(const std::string& reply) { return httptest::RawStatus(reply); }

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

const std::string kPreflight =
    "OPTIONS /api/echo HTTP/1.1\r\nHost: x\r\nOrigin: http://a.example\r\n"
    "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n";

// A request the server must never see: it only reaches the router if a body
// was taken for the next request.
const std::string kHidden = "GET /api/items/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

// The fixture with the service's own header limit (1 MiB), under which a
// single field can outgrow what a field type of the HTTP library holds.
class HostileClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto conf = httptest::Fixture::DefaultConf();
    conf.MaxHeaderBytes = 1u << 20;
    fx_ = new httptest::Fixture(conf);
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  static void ExpectPreflightAnswers() {
    auto pre = Converse(fx_->port(), kPreflight);
    EXPECT_EQ(Status(pre.reply), 204) << pre.reply.substr(0, 300);
  }
  static inline httptest::Fixture* fx_ = nullptr;
};

std::string Chunked(const std::string& head, const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
}

TEST_F(HostileClientTest, EachMalformedRequestGetsItsStatusAndNothingHiddenIsServed) {
  const std::string big(70000, 'v');
  const std::string post = "POST /api/echo HTTP/1.1\r\nHost: x\r\n";
  // The fixture's MaxBytes is 64 KiB.
  const std::string over(100 * 1024, 'b');
  const std::string bomb = testsupport::Gzip(std::string(1u << 20, '0'));
  std::string many_fields = "GET /api/echo HTTP/1.1\r\nHost: x\r\n";
  while (many_fields.size() < (1100u << 10)) {
    many_fields += "X-Pad-" + std::to_string(many_fields.size()) + ": " + std::string(1000, 'p') + "\r\n";
  }
  many_fields += "\r\n";
  struct Case {
    std::string name, bytes;
    int status;
  } cases[] = {
      {"field value over 64 KB", "GET /api/echo HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"field name over 64 KB", "GET /api/echo HTTP/1.1\r\nHost: x\r\n" + big + ": v\r\n\r\n", 431},
      {"trailer value over 64 KB",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: " + big + "\r\n\r\n", 431},
      {"trailer name over 64 KB", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + big + ": v\r\n\r\n",
       431},
      {"header block over MaxHeaderBytes", many_fields, 431},
      {"2 MB target", "GET /api/echo?a=" + std::string(2u << 20, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"100 KB target", "GET /api/echo?a=" + std::string(100u << 10, 't') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       200},
      {"coding xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n" + kHidden, 400},
      {"coding identity", post + "Transfer-Encoding: identity\r\n\r\n" + kHidden, 400},
      {"chunked then identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + kHidden, 400},
      {"coding gzip", post + "Transfer-Encoding: gzip\r\n\r\n" + kHidden, 400},
      {"unknown coding beside a length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n" + kHidden, 400},
      {"chunked on HTTP/1.0", "POST /api/echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden, 400},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden, 400},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden,
       400},
      {"conflicting lengths", post + "Content-Length: 2\r\nContent-Length: 40\r\n\r\nab" + kHidden, 400},
      {"negative length", post + "Content-Length: -1\r\n\r\n" + kHidden, 400},
      {"overflowing chunk size", post + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nab\r\n0\r\n\r\n", 400},
      {"huge chunk size", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nab\r\n0\r\n\r\n", 413},
      {"NUL in a field", "GET /api/echo HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, 400},
      {"body over MaxBytes with a length", post + "Content-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over,
       413},
      {"body over MaxBytes chunked", Chunked(post, over), 413},
      {"gzip body inflating over MaxBytes",
       post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb, 413},
      {"chunked gzip body inflating over MaxBytes", Chunked(post + "Content-Encoding: gzip\r\n", bomb), 413},
      {"100-continue expected by HTTP/1.0", "POST /api/echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = Converse(fx_->port(), c.bytes);
    EXPECT_EQ(Status(ex.reply), c.status) << ex.reply.substr(0, 300);
    EXPECT_TRUE(ex.closed) << "the connection stayed open";
    EXPECT_EQ(ex.reply.find("smuggled"), std::string::npos) << ex.reply.substr(0, 600);
    EXPECT_EQ(Count(ex.reply, "HTTP/1."), 1u) << ex.reply.substr(0, 600);
    ExpectPreflightAnswers();
  }
}

TEST_F(HostileClientTest, AThousandPipelinedRequestsAreAnsweredInOrder) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes += "GET /api/items/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" + (i == 999 ? "Connection: close\r\n" : "") +
             "\r\n";
  }
  auto ex = Converse(fx_->port(), bytes, std::chrono::seconds(20));
  EXPECT_TRUE(ex.closed);
  EXPECT_EQ(Count(ex.reply, "HTTP/1.1 200 OK"), 1000u);
  size_t at = 0;
  for (int i = 0; i < 1000; ++i) {
    at = ex.reply.find("\"/api/items/" + std::to_string(i) + "\"", at);
    ASSERT_NE(at, std::string::npos) << "reply " << i << " missing or out of order";
  }
  ExpectPreflightAnswers();
}

// A client that asks for large replies back to back and never reads them
// holds only its own connection: the others are served meanwhile.
TEST_F(HostileClientTest, AClientThatNeverReadsItsRepliesStallsOnlyItself) {
  int fd = Connect(fx_->port());
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  for (int i = 0; i < 64; ++i) {
    bytes += "GET /api/big HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  size_t sent = 0;
  for (int i = 0; i < 100 && sent < bytes.size(); ++i) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    }
    // Room in the send buffer again, or a little while: the server reads on.
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 10);
  }
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    ExpectPreflightAnswers();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    auto echo = testsupport::HttpDo("GET", fx_->Url("/api/echo"));
    EXPECT_EQ(echo.status, 200);
  }
  close(fd);
}

// One keep-alive pre-flight on a fresh connection, its reply read; the
// connection is left open. -1 when the server did not answer in time.
int OpenIdleConnection(int port) {
  int fd = Connect(port);
  const std::string req =
      "OPTIONS /api/echo HTTP/1.1\r\nHost: x\r\nOrigin: http://a.example\r\nAccess-Control-Request-Method: POST\r\n\r\n";
  if (fd < 0 || send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return -1;
  }
  std::string reply;
  while (reply.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    ssize_t n = poll(&p, 1, 2000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  return Status(reply) == 204 ? fd : (close(fd), -1);
}

bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// More idle keep-alive connections than the process may hold descriptors
// for: the server raises its soft limit to the hard one, keeps a reserve,
// closes the oldest idle connections to make room, and serves new ones
// without a storm of accept errors.
TEST(DescriptorLimits, OldestIdleConnectionsMakeRoomForNewOnes) {
  struct Case {
    const char* name;
    int soft, hard;
    size_t open;     // idle connections opened, one after another
    size_t gone;     // at least these oldest are closed by the server
    size_t kept;     // at least these newest are still held
  } cases[] = {
      // Raised to 256, of which 64 are the reserve: 192 held of 240 and
      // the fresh one, so at least the oldest 49 went.
      {"soft limit under the hard one", 128, 256, 240, 40, 150},
      // A reserve of 10 is less than the server's own descriptors: accepts
      // fail for want of descriptors before the count is reached, and
      // each such failure frees the oldest idle one after a pause.
      {"out of descriptors before the count", 40, 40, 100, 60, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = testsupport::FreePort();
    char dir_tmpl[] = "/tmp/vx-fd-test.XXXXXX";
    const std::string dir = mkdtemp(dir_tmpl);
    const std::string log = dir + "/server.log";
    const std::string limits = "ulimit -Sn " + std::to_string(c.soft) + " && ulimit -Hn " + std::to_string(c.hard);
    testsupport::Process server({"/bin/sh", "-c", limits + " && exec \"$0\" \"$1\" \"$2\"",
                                 testsupport::BuildPath("tests/http/http_bench_server"), std::to_string(port), dir},
                                log, {{"VX_BENCH_IO_THREADS", "2"}});
    ASSERT_TRUE(testsupport::WaitForPort(port));
    std::vector<int> fds;
    for (size_t i = 0; i < c.open; ++i) {
      int fd = OpenIdleConnection(port);
      if (fd < 0) {
        break;
      }
      fds.push_back(fd);
    }
    EXPECT_EQ(fds.size(), c.open) << "a new connection was not served once idle ones filled the descriptors";
    // The server closes the oldest ones as the newer need room.
    if (fds.size() == c.open) {
      testsupport::WaitUntil([&] { return std::all_of(fds.begin(), fds.begin() + c.gone, ClosedByPeer); },
                             std::chrono::seconds(3));
    }
    auto fresh = Converse(port, kPreflight, std::chrono::seconds(3));
    EXPECT_EQ(Status(fresh.reply), 204);
    if (fds.size() == c.open) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (i < c.gone) {
          EXPECT_TRUE(ClosedByPeer(fds[i])) << "old connection " << i << " still held";
        } else if (i >= fds.size() - c.kept) {
          EXPECT_FALSE(ClosedByPeer(fds[i])) << "new connection " << i << " closed";
        }
      }
    }
    for (int fd : fds) {
      close(fd);
    }
    server.Stop();
    // At most a line a second of accept errors, and the run took a few.
    std::string text = testsupport::Shell("grep -c 'accept' " + log + " || true");
    EXPECT_LT(std::atoi(text.c_str()), 10) << "accept error lines: " << text;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
