#include "tests/http/fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/describe.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/handler/cors.h"
#include "internal/handler/reply.h"
#include "internal/utils/response.h"
#include "platform/http/jwt.h"
#include "platform/http/reply.h"


namespace httptest {
namespace {

void WriteEcho(platform::http::ResponseWriter& w, platform::http::Request& r) {
  boost::json::object o;
  o["method"] = r.method;
  o["path"] = r.path;
  o["target"] = r.target;
  o["a"] = r.Query("a");
  o["b"] = r.Query("b");
  o["route"] = r.route;
  boost::json::object claims;
  for (const auto& [k, v] : r.ctx.values) {
    // The kind goes before the text so that a test can tell the number 7, shown as "number:7",
    // from the string "7", shown as "text:7".
    std::string kind = v.kind == platform::ContextValue::Kind::kNumber ? "number"
                       : v.kind == platform::ContextValue::Kind::kText ? "text"
                       : v.kind == platform::ContextValue::Kind::kBool ? "bool"
                                                                       : "other";
    claims[k] = kind + ":" + v.text;
  }
  o["claims"] = claims;
  o["body"] = r.body;
  o["trace"] = r.ctx.trace_id;
  o["span"] = r.ctx.span_id;
  o["has_deadline"] = r.ctx.deadline.has_value();
  platform::http::WriteJson(w, 200, boost::json::value(o));
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

}  // namespace

platform::http::ServerConf Fixture::DefaultConf() {
  platform::http::ServerConf c;
  c.Host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so fixtures can run side by side. Tests must take the
  // real number from port() or Url().
  c.Port = 0;
  c.MaxBytes = 64 * 1024;
  c.Timeout = 400;
  c.IoThreads = 2;
  c.Workers = 8;
  c.ReadTimeout = 1000;
  c.IdleTimeout = 1000;
  c.MaxHeaderBytes = 64 * 1024;
  return c;
}

Fixture::Fixture(platform::http::ServerConf conf) {
  char tmpl[] = "/tmp/vx-http-test.XXXXXX";
  dir_ = mkdtemp(tmpl);
  asserts_ = dir_ + "/asserts";
  std::filesystem::create_directories(asserts_ + "/qrcode");
  std::filesystem::create_directories(asserts_ + "/site");
  std::filesystem::create_directories(asserts_ + "/empty");
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDRpngdata", 24);
  WriteFile(asserts_ + "/qrcode/1234.png", png);
  WriteFile(asserts_ + "/qrcode/noext", png);
  WriteFile(asserts_ + "/site/index.html", "<html>site index</html>");
  WriteFile(asserts_ + "/hello.txt", "0123456789");
  WriteFile(dir_ + "/secret.txt", "outside");

  platform::http::ServerOptions opts;
  opts.unauthorized = [](platform::http::ResponseWriter& w, platform::http::Request&, const platform::Error& err) {
    platform::http::WriteJson(w, 200, utils::ReturnHTTPUnauthorized(err));
  };
  server_ = std::make_unique<platform::http::Server>(conf, opts);

  using platform::http::Request;
  using platform::http::ResponseWriter;
  using platform::http::Route;

  // Open group.
  server_->AddRoutes({
      Route{"GET", "/api/hello", [](ResponseWriter&, Request&) {}},
      Route{"GET", "/api/echo", WriteEcho},
      Route{"POST", "/api/echo", WriteEcho},
      Route{"GET", "/api/items/:id", WriteEcho},
      Route{"GET", "/api/items/special", WriteEcho},
      Route{"GET", "/api/slow",
            [this](ResponseWriter& w, Request&) {
              slow_started.fetch_add(1);
              // Work that outlasts the time limit, on purpose.
              std::this_thread::sleep_for(std::chrono::milliseconds(1500));
              slow_finished.fetch_add(1);
              platform::http::WriteJson(w, 200, utils::ReturnHTTPSuccess(std::string("late")));
            }},
      Route{"GET", "/api/panic",
            [](ResponseWriter& w, Request&) {
              w.Header().Set("X-Before", "1");
              throw std::runtime_error("boom");
            }},
      Route{"POST", "/api/wrap",
            [](ResponseWriter& w, Request& r) {
              BindShape req;
              if (!handler::BindWrapping(w, r, req)) {
                return;
              }
              handler::ReplyWrapped(w, platform::Result<BindShape>(req));
            }},
      Route{"POST", "/api/envelope",
            [](ResponseWriter& w, Request& r) {
              BindShape req;
              if (!handler::BindEnvelope(w, r, req)) {
                return;
              }
              handler::ReplyEnvelope(w, utils::ReturnHTTPSuccess(req.iv));
            }},
      Route{"POST", "/api/nested",
            [](ResponseWriter& w, Request&) {
              handler::ReplyWrapped(w, platform::Result<utils::Response>(utils::ReturnHTTPSuccess(std::string("<b>"))));
            }},
      // A reply far larger than a socket's send buffer.
      Route{"GET", "/api/big",
            [](ResponseWriter& w, Request&) {
              std::string body(kBigReplyBytes, '\0');
              for (size_t i = 0; i < body.size(); ++i) {
                body[i] = static_cast<char>('a' + i % 26);
              }
              w.Header().Set("Content-Type", "text/plain");
              w.Write(body);
            }},
      Route{"GET", "/api/header",
            [](ResponseWriter& w, Request& r) {
              w.Header().Set("X-Echo", r.Query("v"));
              w.Write("ok");
            }},
      Route{"GET", "/api/fail",
            [](ResponseWriter& w, Request&) {
              handler::ReplyEnvelope(w, platform::Result<utils::Response>(platform::Fail("请输入字典编码")));
            }},
  });
  // Protected groups.
  auto jwt = platform::http::WithJwt(kSecret);
  if (!jwt) {
    throw std::runtime_error(jwt.error().message());
  }
  server_->AddRoutes({Route{"GET", "/api/user/info", WriteEcho}, Route{"POST", "/api/user/bindMobile", WriteEcho}},
                     *jwt);
  server_->AddRoutes({Route{"POST", "/api/v1/acquirer_mkt_qr/get", WriteEcho}}, *platform::http::WithJwt(kSecret));
  server_->Use(handler::Cors(0));
  server_->AddRoutes(handler::CorsCheck());
  server_->AddRoutes(handler::Static("/asserts/", handler::LocalFile(asserts_, false)));
  if (auto err = server_->StartAsync()) {
    throw std::runtime_error(err.message());
  }
}

Fixture::~Fixture() {
  // The server stops before its directory goes, since the static routes read from there. The
  // error_code form of remove_all reports failure without throwing, which matters in a destructor.
  server_->Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Fixture::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string RawExchange(int port, const std::string& bytes, int timeout_ms, bool half_close, int read_after_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return "";
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (half_close) {
    shutdown(fd, SHUT_WR);
  }
  // A client that does not read yet, on purpose: the server's writes back up.
  std::this_thread::sleep_for(std::chrono::milliseconds(read_after_ms));
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) {
      break;
    }
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

int RawStatus(const std::string& reply) {
  // "HTTP/1.1 200" is 12 characters long with the code at offset 9; atoi stops at the space after
  // it.
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) {
    return 0;
  }
  return std::atoi(reply.c_str() + 9);
}

std::vector<std::pair<std::string, std::string>> RawHeaders(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t end = reply.find("\r\n\r\n");
  size_t pos = reply.find("\r\n");
  // pos sits on the line break before the next header. After the last header it equals end, the
  // start of the blank line, and the loop stops; with no headers it does so at once. Repeated
  // headers are kept as separate entries.
  while (pos != std::string::npos && pos < end) {
    size_t next = reply.find("\r\n", pos + 2);
    std::string line = reply.substr(pos + 2, next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') {
        v.erase(v.begin());
      }
      out.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  return out;
}

std::set<std::string> AllowSet(const std::string& allow) {
  std::set<std::string> out;
  size_t i = 0;
  while (i <= allow.size()) {
    // Splits only at a comma followed by a space: "GET, POST" gives two entries, while "GET,POST"
    // would stay one. An empty header gives an empty set.
    size_t j = allow.find(", ", i);
    if (j == std::string::npos) {
      j = allow.size();
    }
    if (j > i) {
      out.insert(allow.substr(i, j - i));
    }
    i = j + 2;
  }
  return out;
}

// The claims are signed as given, with no time claims added, so a test that needs an expiry must
// write it into the JSON.
std::string Token(const std::string& claims_json, const std::string& secret) {
  return platform::http::jwt::Sign(claims_json, secret);
}

}  // namespace httptest
