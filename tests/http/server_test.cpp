#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/log/log.h"
#include "tests/http/fixture.h"
#include "tests/support/wait.h"

namespace {

using httptest::AllowSet;
using httptest::Fixture;
using testsupport::HttpDo;

class ServerTest : public httptest::FixtureTest {};

// The token carries no exp claim, so a test that uses it does not depend on the clock.
std::string Bearer() { return "Authorization: Bearer " + httptest::Token(R"({"userId":42})"); }

TEST_F(ServerTest, RoutesMatchCleanedPathsExactly) {
  // Matching uses the cleaned path: /asserts/../etc/x becomes /etc/x and so misses the static
  // files. Paths of up to seven segments have an OPTIONS route here, which is why an unknown short
  // path gives 405 with Allow: OPTIONS instead of 404. /a/b/c/d/e/f/g/h has eight segments and
  // gets 404 even for OPTIONS. A POST below /asserts with eight segments finds only the GET route,
  // so OPTIONS is absent from its Allow list.
  struct Case {
    std::string method, path;
    int status;
    std::string route;  // expected pattern for 200
    std::set<std::string> allow;
  } cases[] = {
      {"GET", "/api/echo", 200, "/api/echo", {}},
      {"GET", "/api/echo/", 200, "/api/echo", {}},
      {"GET", "//api///echo", 200, "/api/echo", {}},
      {"GET", "/api/./x/../echo", 200, "/api/echo", {}},
      {"GET", "/api/items/special", 200, "/api/items/special", {}},
      {"GET", "/api/items/77", 200, "/api/items/:id", {}},
      {"GET", "/API/echo", 405, "", {"OPTIONS"}},
      {"PUT", "/api/echo", 405, "", {"GET", "POST", "OPTIONS"}},
      {"GET", "/api/v1/acquirer_mkt_qr/get", 405, "", {"POST", "OPTIONS"}},
      {"POST", "/api/user/info", 405, "", {"GET", "OPTIONS"}},
      {"GET", "/", 405, "", {"OPTIONS"}},
      {"GET", "/api/nothing", 405, "", {"OPTIONS"}},
      {"GET", "/asserts", 405, "", {"OPTIONS"}},
      {"GET", "/asserts/", 405, "", {"OPTIONS"}},
      {"POST", "/asserts/1/2/3/4/5/6/7", 405, "", {"GET"}},
      {"OPTIONS", "/a/b/c/d/e/f/g/h", 404, "", {}},
      {"GET", "/a/b/c/d/e/f/g/h/i", 404, "", {}},
      {"GET", "/asserts/1/2/3/4/5/6/7/8", 404, "", {}},
      {"GET", "/asserts/../etc/x", 405, "", {"OPTIONS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = HttpDo(c.method, fx_->Url(c.path));
    // A failed transfer stops the test here, so that it is not mistaken for a wrong status.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      auto o = boost::json::parse(r.body).as_object();
      EXPECT_EQ(o["route"].as_string(), c.route);
      EXPECT_EQ(o["path"].as_string(), c.path) << "handler sees the path as sent";
    } else if (c.status == 405) {
      // The header is compared as a set, so the order in which the methods are listed does not
      // matter.
      EXPECT_EQ(AllowSet(r.Header("allow")), c.allow);
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.body, "404 page not found\n");
    }
    // Answers made by the router itself, 404 and 405, carry no CORS header.
    if (c.status != 200) {
      EXPECT_EQ(r.HeaderCount("access-control-allow-origin"), 0u);
    }
  }
}

TEST_F(ServerTest, PathVariablesAndLenientQuery) {
  auto r = HttpDo("GET", fx_->Url("/api/items/abc?a=%zz&b=1&b=2"));
  ASSERT_EQ(r.status, 200);
  auto o = boost::json::parse(r.body).as_object();
  EXPECT_EQ(o["a"].as_string(), "") << "a pair with a bad escape is dropped";
  EXPECT_EQ(o["b"].as_string(), "1") << "the first value of a repeated key";
  EXPECT_EQ(o["target"].as_string(), "/api/items/abc?a=%zz&b=1&b=2");
  EXPECT_EQ(o["trace"].as_string().size(), 32u);
  EXPECT_EQ(o["span"].as_string().size(), 16u);
  EXPECT_TRUE(o["has_deadline"].as_bool());
}

TEST_F(ServerTest, PreflightAnswers204WithCorsHeadersOnce) {
  // The paths run from zero to seven segments, and only /api/user/info has a route of its own, so
  // a preflight succeeds whether or not the path exists.
  for (std::string path : {"/", "/api/user/info", "/any/three/segments", "/1/2/3/4/5/6/7"}) {
    SCOPED_TRACE(path);
    // The raw reply keeps the header names in the order and letter case in which they were sent.
    // The vector comparison below therefore catches a repeated, missing or reordered CORS header.
    std::string reply = httptest::RawExchange(
        fx_->port(), "OPTIONS " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(httptest::RawStatus(reply), 204);
    auto headers = httptest::RawHeaders(reply);
    std::vector<std::string> cors;
    for (const auto& [k, v] : headers) {
      if (k.rfind("Access-Control-", 0) == 0) {
        cors.push_back(k);
      }
    }
    EXPECT_EQ(cors, std::vector<std::string>(std::begin(httptest::kCorsNames), std::end(httptest::kCorsNames)));
    // The 4 skips the blank line itself, so what remains is the body. Were the blank line missing,
    // npos + 4 would wrap round to 3 and the leftover header text would fail the comparison.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
  }
  auto r = HttpDo("OPTIONS", fx_->Url("/api/user/info"));
  EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.Header("access-control-max-age"), "86400");
  EXPECT_EQ(r.Header("access-control-allow-methods"), "POST, GET, PUT, DELETE, UPDATE, OPTIONS");
  EXPECT_EQ(r.Header("access-control-allow-headers"),
            "token, Origin, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization");
  EXPECT_EQ(r.Header("access-control-expose-headers"), "Content-Length, Content-Disposition");
  EXPECT_EQ(r.Header("access-control-allow-credentials"), "true");
}

TEST_F(ServerTest, CorsOnRoutedRepliesOnly) {
  auto ok = HttpDo("GET", fx_->Url("/api/user/info"), "", {Bearer()});
  EXPECT_EQ(ok.status, 200);
  for (const char* name : httptest::kCorsNames) {
    // kCorsNames holds the names in the case in which they are sent, while lookups on an HttpDo
    // result use lower case in this file.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(ok.HeaderCount(lower), 1u) << name;
  }
  // A refused token is still HTTP status 200, with the 401 only inside the JSON envelope. Clients
  // have to read the code field, and the reply has no CORS headers.
  auto denied = HttpDo("GET", fx_->Url("/api/user/info"));
  EXPECT_EQ(denied.status, 200);
  EXPECT_EQ(denied.body, R"({"code":401,"msg":"no token present in request","data":null})");
  EXPECT_EQ(denied.Header("content-type"), "application/json");
  EXPECT_EQ(denied.HeaderCount("access-control-allow-origin"), 0u);
}

TEST_F(ServerTest, WrappingStyleBindingAndEnvelope) {
  struct Case {
    std::string body, content_type, want;
  } cases[] = {
      {"", "application/json", R"({"code":500,"msg":"field iv is not set","data":null})"},
      {R"({"iv":"a"})", "application/json", R"({"code":500,"msg":"field encryptedData is not set","data":null})"},
      {R"({"iv":"a","encryptedData":"b","sex":1})", "text/plain",
       R"({"code":500,"msg":"field iv is not set","data":null})"},
      {R"({"iv":"a","encryptedData":"b","sex":"1"})", "application/json",
       R"({"code":500,"msg":"error: type mismatch for field sex","data":null})"},
      {R"({"iv":"<b>&","encryptedData":"b","sex":1})", "application/json; charset=utf-8",
       R"({"code":200,"msg":"","data":{"iv":"\u003cb\u003e\u0026","encryptedData":"b","sex":1,"network_id":0}})"},
      {R"({"encryptedData":"b","sex":2,"network_id":9,"iv":"x","extra":true})", "application/json",
       R"({"code":200,"msg":"","data":{"iv":"x","encryptedData":"b","sex":2,"network_id":9}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = HttpDo("POST", fx_->Url("/api/wrap"), c.body, {"Content-Type: " + c.content_type});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_EQ(r.body, c.want);
  }
  auto bad = HttpDo("POST", fx_->Url("/api/wrap"), "{not json", {"Content-Type: application/json"});
  auto o = boost::json::parse(bad.body).as_object();
  EXPECT_EQ(o["code"].as_int64(), 500);
  // Only the start is compared, as the text after "error: `" comes from the JSON parser and may be
  // worded in more than one way.
  EXPECT_TRUE(std::string(o["msg"].as_string()).starts_with("string: `{not json`, error: `")) << bad.body;

  // The data of this reply is itself a full envelope. It is nested as an object rather than as a
  // string, and its text is escaped once, not twice.
  auto nested = HttpDo("POST", fx_->Url("/api/nested"));
  EXPECT_EQ(nested.body, R"({"code":200,"msg":"","data":{"code":200,"msg":"","data":"\u003cb\u003e"}})");
}

TEST_F(ServerTest, LogicEnvelopeStyleErrorsArePlainText400) {
  // The binding messages are the same as for /api/wrap, but here they are sent as status 400 in
  // plain text with a closing newline. The check on sex is for its type: true is refused, while
  // the number 3 is accepted.
  struct Case {
    std::string body;
    int status;
    std::string want_prefix;
  } cases[] = {
      {"", 400, "field iv is not set\n"},
      {"[1,2]", 400, "string: `[1,2]`, error: `"},
      {"nope", 400, "string: `nope`, error: `"},
      {R"({"iv":"v","encryptedData":"b","sex":true})", 400, "error: type mismatch for field sex\n"},
      {R"({"iv":"v","encryptedData":"b","sex":3})", 200, R"({"code":200,"msg":"","data":"v"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = HttpDo("POST", fx_->Url("/api/envelope"), c.body, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.want_prefix)) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
      EXPECT_TRUE(r.body.ends_with("\n"));
      EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
    }
  }
  auto fail = HttpDo("GET", fx_->Url("/api/fail"));
  EXPECT_EQ(fail.status, 400);
  EXPECT_EQ(fail.body, "请输入字典编码\n");
}

TEST_F(ServerTest, PanicIsAnswered500AndServingGoesOn) {
  auto r = HttpDo("GET", fx_->Url("/api/panic"));
  // The handler's failure becomes a 500 with an empty body, but headers set before it, such as
  // x-before, are still sent. The request to /api/echo at the end shows that the process survived.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("access-control-allow-origin"), "*") << "CORS was set before the handler ran";
  EXPECT_EQ(r.Header("x-before"), "1");
  EXPECT_EQ(HttpDo("GET", fx_->Url("/api/echo")).status, 200);
}

// A fault caught by the recovery step is logged with the stack, symbolised,
// but at most one stack per StackCooldownMillis.
TEST_F(ServerTest, PanicIsLoggedWithItsStackAtMostOncePerCooldown) {
  const std::string dir = testsupport::Env("VX_SCRATCH");
  platform::log::LogConf conf;
  conf.Mode = "file";
  conf.Path = dir + "/stack-log-" + std::to_string(getpid());
  conf.StackCooldownMillis = 4000;
  ASSERT_FALSE(platform::log::Setup(conf));
  // The cooldown is a span of time: only its passing clears an earlier stack.
  std::this_thread::sleep_for(std::chrono::milliseconds(4100));
  // The fault lines of the error log so far (one with a stack comes a
  // little after the reply).
  auto fault_lines = [&] {
    std::vector<std::string> lines;
    std::ifstream in(conf.Path + "/error.log");
    for (std::string line; std::getline(in, line);) {
      boost::system::error_code ec;
      auto v = boost::json::parse(line, ec);
      if (!ec && v.is_object() && v.as_object().contains("content")) {
        std::string content(v.at("content").as_string());
        if (content.starts_with("panic in route GET /api/panic: boom")) {
          lines.push_back(content);
        }
      }
    }
    return lines;
  };
  auto panics = [&] {
    const size_t before = fault_lines().size();
    EXPECT_EQ(HttpDo("GET", fx_->Url("/api/panic")).status, 500);
    testsupport::WaitUntil([&] { return fault_lines().size() != before; }, std::chrono::seconds(5),
                           std::chrono::milliseconds(50));
    auto lines = fault_lines();
    EXPECT_EQ(lines.size(), before + 1);
    return lines.empty() ? std::string() : lines.back();
  };
  struct Step {
    int wait_ms;  // before the request
    bool stack;
  };
  const Step steps[] = {{0, true}, {0, false}, {500, false}, {4100, true}, {0, false}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    // The time between faults is what decides whether a stack is logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(steps[i].wait_ms));
    const std::string line = panics();
    // Frames as " 0# name at file:line"; the recovery step's own among them.
    const bool has_stack = line.find("\n 0# ") != std::string::npos;
    EXPECT_EQ(has_stack, steps[i].stack) << i << ": " << line;
    if (steps[i].stack) {
      EXPECT_NE(line.find("RunChain"), std::string::npos) << line;
      EXPECT_NE(line.find("server.cpp:"), std::string::npos) << "symbolised with file and line: " << line;
    }
  }
  ASSERT_FALSE(platform::log::Setup(platform::log::LogConf{}));
  std::filesystem::remove_all(conf.Path);
}

TEST_F(ServerTest, TimeLimitAnswers503AndWorkRunsOn) {
  int before = fx_->slow_finished.load();
  auto start = std::chrono::steady_clock::now();
  auto r = HttpDo("GET", fx_->Url("/api/slow"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Request Timeout");
  EXPECT_LT(took, std::chrono::milliseconds(1300)) << "answered at the limit, not after the work";
  // The work goes on to its end; its reply is dropped.
  testsupport::WaitUntil([&] { return fx_->slow_finished.load() != before; }, std::chrono::seconds(2));
  EXPECT_EQ(fx_->slow_finished.load(), before + 1);
}

TEST_F(ServerTest, KeepAliveConnectionSurvivesATimeout) {
  // Two requests on one connection: the first times out, the second is
  // answered normally and the late reply of the first never shows up.
  std::string reply = httptest::RawExchange(fx_->port(),
                                            "GET /api/slow HTTP/1.1\r\nHost: x\r\n\r\n"
                                            "GET /api/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                            4000);
  // Both requests are written at once, so the first status line read belongs to the slow request.
  EXPECT_EQ(httptest::RawStatus(reply), 503);
  auto second = reply.find("HTTP/1.1 200");
  EXPECT_NE(second, std::string::npos) << reply;
  EXPECT_EQ(reply.find("late"), std::string::npos) << "late reply dropped";
  // Searching from one past the second status line proves that no third reply follows on the
  // connection.
  EXPECT_EQ(reply.find("HTTP/1.1", second + 1), std::string::npos) << reply;
}

TEST_F(ServerTest, BodyLimitAnswers413) {
  // This is 65537 bytes, one over the limit, while the body further down has exactly 65536 and
  // must pass. The pair pins the limit as inclusive.
  std::string big(64 * 1024 + 1, 'x');
  auto r = HttpDo("POST", fx_->Url("/api/echo"), big, {"Content-Type: text/plain"});
  EXPECT_EQ(r.status, 413);
  std::string fits(64 * 1024, 'y');
  auto ok = HttpDo("POST", fx_->Url("/api/echo"), fits, {"Content-Type: text/plain"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(boost::json::parse(ok.body).as_object()["body"].as_string().size(), fits.size());
  // A chunked body over the limit too.
  std::string chunked = "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunked request announces no total length, so the size shows only while reading. Each chunk
  // is hex 1000 = 4096 bytes: sixteen of them make exactly 65536, the seventeenth goes over, and
  // all twenty make 81920.
  for (int i = 0; i < 20; ++i) {
    chunked += "1000\r\n" + std::string(4096, 'z') + "\r\n";
  }
  chunked += "0\r\n\r\n";
  EXPECT_EQ(httptest::RawStatus(httptest::RawExchange(fx_->port(), chunked)), 413);
}

TEST_F(ServerTest, GzipBodiesAreDecompressed) {
  std::string json = R"({"iv":"zipped","encryptedData":"b","sex":1})";
  auto r = HttpDo("POST", fx_->Url("/api/wrap"), testsupport::Gzip(json),
                  {"Content-Type: application/json", "Content-Encoding: gzip"});
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":{"iv":"zipped","encryptedData":"b","sex":1,"network_id":0}})");
  auto bad = HttpDo("POST", fx_->Url("/api/wrap"), "not gzip at all",
                    {"Content-Type: application/json", "Content-Encoding: gzip"});
  EXPECT_EQ(bad.status, 400);
  // A small body that inflates past the cap is refused, not expanded.
  auto bomb = HttpDo("POST", fx_->Url("/api/echo"), testsupport::Gzip(std::string(9u << 20, 'a')),
                     {"Content-Type: text/plain", "Content-Encoding: gzip"});
  EXPECT_EQ(bomb.status, 413);
}

TEST(ServerLimits, MaxConnsRejectsBeyondTheLimitWith503) {
  auto conf = Fixture::DefaultConf();
  conf.MaxConns = 1;
  conf.Timeout = 3000;
  Fixture fx(conf);
  auto slow = std::async(std::launch::async, [&] { return HttpDo("GET", fx.Url("/api/slow")); });
  testsupport::WaitUntil([&] { return fx.slow_started.load() != 0; }, std::chrono::seconds(1),
                         std::chrono::milliseconds(5));
  auto rejected = HttpDo("GET", fx.Url("/api/echo"));
  EXPECT_EQ(rejected.status, 503);
  EXPECT_EQ(slow.get().status, 200);
  EXPECT_EQ(HttpDo("GET", fx.Url("/api/echo")).status, 200) << "the slot is free again";
}

TEST(ServerLimits, StopFinishesRequestsInFlight) {
  auto conf = Fixture::DefaultConf();
  conf.Timeout = 3000;
  auto fx = std::make_unique<Fixture>(conf);
  auto slow = std::async(std::launch::async, [&] { return HttpDo("GET", fx->Url("/api/slow")); });
  testsupport::WaitUntil([&] { return fx->slow_started.load() != 0; }, std::chrono::seconds(1),
                         std::chrono::milliseconds(5));
  int port = fx->port();
  fx.reset();  // Stop()
  auto r = slow.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":200,"msg":"","data":"late"})");
  EXPECT_FALSE(testsupport::WaitForPort(port, std::chrono::milliseconds(200))) << "no longer accepting";
}

TEST(ServerStart, BadRoutesAndBusyPortsFailStart) {
  platform::http::ServerConf conf = Fixture::DefaultConf();
  {
    platform::http::Server s(conf);
    // The two patterns differ only in the variable name, so they match the same paths and count as
    // duplicates. The error surfaces in StartAsync, not in AddRoutes.
    s.AddRoutes({{"GET", "/a/:x", [](auto&, auto&) {}}, {"GET", "/a/:y", [](auto&, auto&) {}}});
    auto err = s.StartAsync();
    EXPECT_TRUE(err);
    EXPECT_NE(err.message().find("duplicate route"), std::string::npos) << err.message();
  }
  platform::http::Server first(conf);
  // StartAsync returns an error value, so false means success. The first server must be listening
  // before its port is given to the second, whose start then fails because the port is taken.
  ASSERT_FALSE(first.StartAsync());
  conf.Port = first.Port();
  platform::http::Server second(conf);
  EXPECT_TRUE(second.StartAsync());
}

TEST(ServerStart, JwtSecretLength) {
  auto short_secret = platform::http::WithJwt("1234567");
  // Here false means failure, the reverse of StartAsync above: the result converts to true when it
  // holds a value. Seven characters are refused and eight are enough.
  ASSERT_FALSE(short_secret);
  EXPECT_EQ(short_secret.error().message(), "secret's length can't be less than 8");
  EXPECT_TRUE(platform::http::WithJwt("12345678"));
}

}  // namespace
