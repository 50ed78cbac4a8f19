// Raw bytes from a client, over a loopback socket, into a real HTTP server
// with the service's chain: routing, the token check, binding, CORS, the
// pre-flight and static routes. Whatever arrives, the server answers with
// HTTP replies or closes the connection within its read limit, and keeps
// answering the next client.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "internal/handler/cors.h"
#include "internal/handler/reply.h"
#include "platform/base/record.h"
#include "platform/http/reply.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Route;

constexpr const char* kSecret = "0123456789abcdef";

struct Shape {
  std::string iv;
  std::string encryptedData;
  long long sex = 0;
  static constexpr std::array kFields = {platform::FieldSpec{"iv"}, platform::FieldSpec{"encryptedData"},
                                         platform::FieldSpec{"sex", true}};
};
BOOST_DESCRIBE_STRUCT(Shape, (), (iv, encryptedData, sex))

void Echo(ResponseWriter& w, Request& r) {
  boost::json::object o;
  o["path"] = r.path;
  o["query"] = r.raw_query;
  o["body"] = r.body.size();
  platform::http::WriteJson(w, 200, boost::json::value(o));
}

platform::http::Server* StartServer() {
  platform::log::LogConf lc;
  lc.Level = "severe";
  (void)platform::log::Setup(lc);
  const std::string dir = std::filesystem::temp_directory_path() / ("vx-fuzz-asserts-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/site");
  std::ofstream(dir + "/hello.txt") << "0123456789";
  std::ofstream(dir + "/site/index.html") << "<html>index</html>";

  platform::http::ServerConf c;
  c.Host = "127.0.0.1";
  c.Port = 0;
  c.MaxBytes = 64 * 1024;
  c.IoThreads = 2;
  c.Workers = 4;
  c.Timeout = 2000;
  c.ReadTimeout = 500;
  c.IdleTimeout = 500;
  c.WriteTimeout = 1000;
  c.Verbose = true;
  c.StatInterval = 0;
  c.Mode = "dev";
  auto* server = new platform::http::Server(c);
  server->AddRoutes({
      Route{"GET", "/api/echo", Echo},
      Route{"POST", "/api/echo", Echo},
      Route{"GET", "/api/items/:id", Echo},
      Route{"POST", "/api/wrap",
            [](ResponseWriter& w, Request& r) {
              Shape s;
              if (handler::BindWrapping(w, r, s)) {
                handler::ReplyWrapped(w, platform::Result<Shape>(s));
              }
            }},
  });
  server->AddRoutes({Route{"GET", "/api/user/info", Echo}, Route{"POST", "/api/user/bindMobile", Echo}},
                    *platform::http::WithJwt(kSecret));
  server->Use(handler::CorsMiddleware());
  server->AddRoutes(handler::CorsCheck());
  server->AddRoutes(handler::Static("/asserts/", handler::LocalFile(dir, false)));
  if (auto err = server->StartAsync()) {
    fuzz::Fail("server start", err.message());
  }
  return server;
}

// Sends the bytes, half-closes, and reads until the server closes. The
// server must close within its read limit; a connection it holds longer is
// a stall.
std::string Exchange(int port, std::string_view bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  // Hundreds of connections a second each leave one in TIME_WAIT: from a
  // source address of its own in 127/8 each, they never run out of ports.
  static std::uint32_t next_source = 0;
  // A failed connect is retried for a while, in case ports run short.
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(0x7F000000u | (1u + next_source++ % 0xFFFFFEu));
    int late_port = 1;  // the port is chosen at connect, for this destination
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late_port, sizeof late_port);
    bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
      if (attempt == 200) {
        fuzz::Fail("connect to the server");
      }
      usleep(10000);
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string reply;
  size_t sent = 0;
  bool writing = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (std::chrono::steady_clock::now() > until) {
      fuzz::Fail("the server held the connection past its read limit", bytes.substr(0, 200));
    }
    if (writing && sent == bytes.size()) {
      shutdown(fd, SHUT_WR);
      writing = false;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    poll(&p, 1, 100);
    if (writing && (p.revents & POLLOUT)) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (errno != EAGAIN) {
        writing = false;  // the server closed early (an error reply)
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        reply.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
  }
  close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::http::Server* server = StartServer();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string reply = Exchange(server->Port(), bytes);
  fuzz::Check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "),
              "a reply that is not HTTP", reply.substr(0, 200));
  static const std::string preflight =
      "OPTIONS /api/echo HTTP/1.1\r\nHost: x\r\nOrigin: http://a.example\r\nAccess-Control-Request-Method: POST\r\n\r\n";
  std::string after = Exchange(server->Port(), preflight);
  fuzz::Check(after.starts_with("HTTP/1.1 204 "), "the next pre-flight was not answered 204", after.substr(0, 200));
  return 0;
}
