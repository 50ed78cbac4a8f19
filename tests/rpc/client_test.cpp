#include "platform/rpc/client.h"
#include "platform/rpc/metrics.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "tests/rpc/standin.h"
#include "transform/transform.pb.h"

namespace {

using platform::Context;
using platform::rpc::Client;
using platform::rpc::RpcClientConf;
using testsupport::ErpStandin;

constexpr std::string_view kGetUser = "/transform.Transform/GetUser";

// Overwrites the endpoints in its own copy of the configuration, so a test with several servers
// has to call Client::New itself. A failed dial is recorded as a test failure and comes back as
// null, which is why callers assert on the pointer before using it.
std::unique_ptr<Client> Connect(const ErpStandin& erp, RpcClientConf conf = {}) {
  conf.Endpoints = {erp.Addr()};
  auto cli = Client::New(conf);
  EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().message());
  return cli ? std::move(*cli) : nullptr;
}

// An Error tests true when it holds a failure, so ASSERT_FALSE around this call means the call
// succeeded. The default phone serves tests whose fixture does not choose its reply by phone.
platform::Error GetUser(const Client& cli, const Context& ctx, transform::UserResponse* out,
                        const std::string& phone = "1") {
  transform::UserRequest req;
  req.set_phone(phone);
  return cli.Connection().Invoke(ctx, kGetUser, req, out);
}

TEST(RpcClient, CallsAndDecodesTheReply) {
  ErpStandin erp(R"({"GetUser": {"replies": [
      {"match": {"phone": "138"}, "reply": {"id": "7", "userName": "张三", "gender": 2}}]}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  transform::UserResponse out;
  // Filled in beforehand with a field the fixture's reply leaves out, so that a decode which
  // merged into the old message would show.
  out.set_roles("stale");
  ASSERT_FALSE(GetUser(*cli, {}, &out, "138"));
  EXPECT_EQ(out.id(), "7");
  EXPECT_EQ(out.username(), "张三");
  EXPECT_EQ(out.gender(), 2);
  EXPECT_EQ(out.roles(), "") << "the reply is cleared before decoding";
  auto calls = erp.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("method").as_string(), kGetUser);
  EXPECT_EQ(calls[0].at("request").as_object().at("phone").as_string(), "138");
}

TEST(RpcClient, DialFailureNamesTargetAndService) {
  int port = testsupport::FreePort();  // nothing listens here
  RpcClientConf conf;
  conf.Endpoints = {"127.0.0.1:" + std::to_string(port)};
  auto start = std::chrono::steady_clock::now();
  auto cli = Client::New(conf);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(cli.has_value());
  std::string addr = "127.0.0.1:" + std::to_string(port);
  // The address appears twice because it serves both as the dial target and as the name of the
  // service in the hint. The text is compared whole, so any change of wording in the dial error
  // breaks this test.
  EXPECT_EQ(cli.error().message(), "rpc dial: direct:///" + addr +
                                       ", error: context deadline exceeded, make sure rpc service \"" + addr +
                                       "\" is already started");
  EXPECT_LT(took, std::chrono::seconds(10)) << "the dial gives up instead of hanging";
}

// The limit sent to the server is the smaller of the configured timeout and the caller's remaining
// time, and a configured timeout of 0 sets no limit. With 1500 ms configured and 400 ms left to
// the caller, the server must see at most 400.
TEST(RpcClient, DeadlineIsTimeoutOrAnEarlierCallerDeadline) {
  ErpStandin erp;
  struct Case {
    const char* name;
    int64_t timeout_ms;
    std::optional<std::chrono::milliseconds> caller;
    int64_t min_ms, max_ms;  // bounds of the time left seen by the server; -1 = none
  };
  // The lower bounds leave room for time spent before the server reads the limit: 1500 ms may have
  // shrunk to 1000, but not further. For the case without a limit both bounds are -1, so the
  // recorded value must be exactly -1.
  const Case cases[] = {
      {"own timeout", 1500, std::nullopt, 1000, 1500},
      {"earlier caller deadline", 1500, std::chrono::milliseconds(400), 1, 400},
      {"later caller deadline", 1500, std::chrono::milliseconds(60000), 1000, 1500},
      {"no timeout, caller deadline", 0, std::chrono::milliseconds(5000), 4000, 5000},
      {"no limit at all", 0, std::nullopt, -1, -1},
  };
  for (const auto& c : cases) {
    RpcClientConf conf;
    conf.Timeout = c.timeout_ms;
    auto cli = Connect(erp, conf);
    ASSERT_TRUE(cli);
    Context ctx;
    if (c.caller) {
      // Set after the client has connected, so that the dial does not use up part of the caller's
      // time.
      ctx.deadline = Context::Clock::now() + *c.caller;
    }
    transform::UserResponse out;
    ASSERT_FALSE(GetUser(*cli, ctx, &out)) << c.name;
    int64_t left = erp.Calls().back().at("timeout_ms").as_int64();
    EXPECT_GE(left, c.min_ms) << c.name;
    // The wire timeout is rounded up to its unit, hence a little slack.
    EXPECT_LE(left, c.max_ms < 0 ? c.max_ms : c.max_ms + 20) << c.name;
  }
}

TEST(RpcClient, PassedLimitReadsContextDeadlineExceeded) {
  ErpStandin erp(R"({"GetUser": {"delay_ms": 2000}})");
  struct Case {
    const char* name;
    int64_t timeout_ms;
    std::optional<std::chrono::milliseconds> caller;
  };
  const Case cases[] = {
      {"own timeout", 200, std::nullopt},
      {"caller deadline", 0, std::chrono::milliseconds(200)},
      {"caller deadline already passed", 1000, std::chrono::milliseconds(-1)},
  };
  for (const auto& c : cases) {
    RpcClientConf conf;
    conf.Timeout = c.timeout_ms;
    auto cli = Connect(erp, conf);
    ASSERT_TRUE(cli);
    Context ctx;
    if (c.caller) {
      ctx.deadline = Context::Clock::now() + *c.caller;
    }
    transform::UserResponse out;
    platform::Error err = GetUser(*cli, ctx, &out);
    EXPECT_EQ(err.message(), "rpc error: code = DeadlineExceeded desc = context deadline exceeded") << c.name;
  }
}

TEST(RpcClient, CredentialsOnlyWhenAppAndTokenAreBothSet) {
  ErpStandin erp;
  struct Case {
    std::string app, token;
    bool sent;
  };
  // One half of the pair alone must send neither entry, so both mixed cases check that app and
  // token are absent together.
  const Case cases[] = {{"crm", "s3cret", true}, {"crm", "", false}, {"", "s3cret", false}, {"", "", false}};
  for (const auto& c : cases) {
    RpcClientConf conf;
    conf.App = c.app;
    conf.Token = c.token;
    auto cli = Connect(erp, conf);
    ASSERT_TRUE(cli);
    transform::UserResponse out;
    ASSERT_FALSE(GetUser(*cli, {}, &out));
    auto calls = erp.Calls();
    const auto& md = calls.back().at("metadata").as_object();
    if (c.sent) {
      EXPECT_EQ(md.at("app").as_string(), c.app);
      EXPECT_EQ(md.at("token").as_string(), c.token);
    } else {
      EXPECT_FALSE(md.contains("app")) << c.app << "/" << c.token;
      EXPECT_FALSE(md.contains("token")) << c.app << "/" << c.token;
    }
  }
}

TEST(RpcClient, TraceTravelsOnlyWithARequestContext) {
  ErpStandin erp;
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  Context req;
  req.trace_id = "4bf92f3577b34da6a3ce929d0e0e4736";
  req.span_id = "00f067aa0ba902b7";
  transform::UserResponse out;
  ASSERT_FALSE(GetUser(*cli, req, &out));
  ASSERT_FALSE(GetUser(*cli, req, &out));
  // A context without trace ids, as for work that no request started: the call still succeeds but
  // must carry neither trace entry.
  ASSERT_FALSE(GetUser(*cli, Context{}, &out));
  auto calls = erp.Calls();
  ASSERT_EQ(calls.size(), 3u);
  std::string spans[2];
  // Only the first two calls had a request context. They share its trace id, while each span id
  // must be 16 lowercase hex digits, unlike the request's own and unlike the other call's.
  for (int i = 0; i < 2; ++i) {
    const auto& md = calls[i].at("metadata").as_object();
    EXPECT_EQ(md.at("x-trace-id").as_string(), req.trace_id);
    spans[i] = std::string(md.at("x-span-id").as_string());
    EXPECT_EQ(spans[i].size(), 16u) << spans[i];
    EXPECT_EQ(spans[i].find_first_not_of("0123456789abcdef"), std::string::npos) << spans[i];
    EXPECT_NE(spans[i], req.span_id) << "the call has a span of its own";
  }
  EXPECT_NE(spans[0], spans[1]);
  const auto& bg = calls[2].at("metadata").as_object();
  EXPECT_FALSE(bg.contains("x-trace-id"));
  EXPECT_FALSE(bg.contains("x-span-id"));
}

// A call's span id is a child of the request's span: it carries the request
// span's first half, so calls of two requests tell which request they
// served, while each call still has an id of its own.
TEST(RpcClient, SpanOfACallIsDerivedFromTheRequestsSpan) {
  ErpStandin erp;
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  // The all-zero parent is the edge case: its calls' span ids begin with eight zeros and must
  // still differ from the parent and from each other.
  const std::string parents[] = {"00f067aa0ba902b7", "b7ad6b7169203331", "0000000000000000"};
  transform::UserResponse out;
  for (const auto& parent : parents) {
    Context req;
    req.trace_id = "4bf92f3577b34da6a3ce929d0e0e4736";
    req.span_id = parent;
    ASSERT_FALSE(GetUser(*cli, req, &out));
    ASSERT_FALSE(GetUser(*cli, req, &out));
  }
  auto calls = erp.Calls();
  ASSERT_EQ(calls.size(), 6u);
  std::set<std::string> seen;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Two calls were made for each parent in order, so calls 0 and 1 belong to parent 0, 2 and 3
    // to parent 1, 4 and 5 to parent 2.
    const std::string& parent = parents[i / 2];
    std::string span(calls[i].at("metadata").as_object().at("x-span-id").as_string());
    EXPECT_EQ(span.size(), 16u) << span;
    EXPECT_EQ(span.substr(0, 8), parent.substr(0, 8)) << span << " is not a child of " << parent;
    EXPECT_NE(span, parent);
    EXPECT_TRUE(seen.insert(span).second) << span << " repeated";
  }
}

TEST(RpcClient, ErrorTexts) {
  // A failure code may be given by name or by number; 3 reads back as InvalidArgument. The reply
  // bytes for GetErpSchool are cut off inside a field, so the server reports success and the error
  // arises while the client decodes.
  ErpStandin erp(R"({
    "GetUser": {"fail": {"code": "NOT_FOUND", "message": "no such user"}},
    "ParseToken": {"fail": {"code": 3, "message": "bad token"}},
    "GetErpSchool": {"reply_hex": "0a03"}
  })");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  const auto& conn = cli->Connection();
  transform::UserResponse user;
  EXPECT_EQ(GetUser(*cli, {}, &user).message(), "rpc error: code = NotFound desc = no such user");
  transform::TokenResponse token;
  EXPECT_EQ(conn.Invoke({}, "/transform.Transform/ParseToken", transform::TokenRequest(), &token).message(),
            "rpc error: code = InvalidArgument desc = bad token");
  transform::Empty empty;
  EXPECT_EQ(conn.Invoke({}, "/transform.Transform/NoSuchMethod", empty, &empty).message(),
            "rpc error: code = Unimplemented desc = unknown method /transform.Transform/NoSuchMethod");
  transform::GetErpSchoolRes schools;
  platform::Error bad_reply = conn.Invoke({}, "/transform.Transform/GetErpSchool", empty, &schools);
  EXPECT_TRUE(bad_reply.message().starts_with("rpc error: code = Internal desc = ")) << bad_reply.message();

  // Stopped last, because the calls above need the server. The client is already connected, so the
  // loss shows up as Unavailable from the call and not as a dial error.
  erp.Stop();
  platform::Error down = GetUser(*cli, {}, &user);
  EXPECT_TRUE(down.message().starts_with("rpc error: code = Unavailable desc = ")) << down.message();
}

TEST(RpcClient, InvalidUtf8FailsBothWays) {
  // Field 1 of UserResponse holding the byte 0xff.
  ErpStandin erp(R"({"GetUser": {"replies": [{"match": {"phone": "bad"}, "reply_hex": "0a01ff"}]}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  transform::UserResponse out;
  platform::Error err = GetUser(*cli, {}, &out, "bad");
  EXPECT_TRUE(err.message().starts_with("rpc error: code = Internal desc = ")) << err.message();
  EXPECT_EQ(out.id(), "") << "no half-decoded reply is left behind";

  transform::UserRequest req;
  // The byte 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the string
  // is invalid. The single recorded call expected below is the earlier one with phone "bad".
  req.set_phone("\xc3\x28");
  err = cli->Connection().Invoke({}, kGetUser, req, &out);
  EXPECT_TRUE(err.message().starts_with("rpc error: code = Internal desc = ")) << err.message();
  EXPECT_EQ(erp.Calls().size(), 1u) << "a request that cannot be encoded is not sent";
}

TEST(RpcClient, UnknownReplyFieldsAreKept) {
  // id "7" (field 1), then field 9 as the varint 5, which the schema lacks.
  ErpStandin erp(R"({"GetUser": {"reply_hex": "0a01374805"}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  transform::UserResponse out;
  ASSERT_FALSE(GetUser(*cli, {}, &out));
  EXPECT_EQ(out.id(), "7");
  // Serializing again must give back the very bytes received; a client that dropped the unknown
  // field would return only the first three.
  EXPECT_EQ(out.SerializeAsString(), std::string("\x0a\x01\x37\x48\x05", 5));
}

TEST(RpcClient, PerCallOptionsReachTheCall) {
  ErpStandin erp;
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  platform::rpc::CallOption opt = [](grpc::ClientContext& cc) { cc.AddMetadata("x-extra", "1"); };
  transform::UserRequest req;
  transform::UserResponse out;
  // The span only points at opt, so opt has to outlive the call.
  ASSERT_FALSE(cli->Connection().Invoke({}, kGetUser, req, &out, std::span(&opt, 1)));
  EXPECT_EQ(erp.Calls().back().at("metadata").as_object().at("x-extra").as_string(), "1");
}

// Shedding is a matter of chance, so the test asks only that some of the 100 calls are shed. By
// the ratio in breaker_test.cpp, five straight failures give 0 and shed nothing, while six give
// 1/7.
TEST(RpcClient, BreakerOpensUnderCountedFailuresOnly) {
  ErpStandin erp(R"({
    "GetUser": {"fail": {"code": "UNAVAILABLE", "message": "down"}},
    "ParseToken": {"fail": {"code": "NOT_FOUND", "message": "nope"}}
  })");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  const int kCalls = 100;
  int open = 0;
  for (int i = 0; i < kCalls; ++i) {
    transform::UserResponse out;
    platform::Error err = GetUser(*cli, {}, &out);
    if (err.message() == "circuit breaker is open") {
      ++open;
    } else {
      EXPECT_EQ(err.message(), "rpc error: code = Unavailable desc = down");
    }
  }
  EXPECT_GT(open, 0);
  size_t reached = erp.Calls().size();
  // Each call is either shed or recorded by the server: if 60 were shed, exactly 40 must have
  // arrived.
  EXPECT_EQ(reached, static_cast<size_t>(kCalls - open)) << "shed calls never reach the server";

  // Another method has its own breaker, and NotFound is not a failure.
  for (int i = 0; i < kCalls; ++i) {
    transform::TokenResponse out;
    // All 100 calls must bring back the server's own error. Were NotFound counted as a failure, or
    // the breaker shared with GetUser, some would read "circuit breaker is open" instead.
    EXPECT_EQ(cli->Connection().Invoke({}, "/transform.Transform/ParseToken", transform::TokenRequest(), &out)
                  .message(),
              "rpc error: code = NotFound desc = nope");
  }
}

TEST(RpcClient, LogsFailuresAndSlowCalls) {
  ErpStandin erp(R"({
    "GetUser": {"fail": {"code": "NOT_FOUND", "message": "gone"}},
    "GetErpSchool": {"delay_ms": 600, "reply": {"school": [{"id": 1}]}},
    "GetErpRole": {"reply": {"role": "fast"}}
  })");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  const auto& conn = cli->Connection();
  // Capture starts once the client is connected, so lines logged during the dial are not counted
  // with those of the three calls.
  testing::internal::CaptureStdout();
  transform::UserResponse user;
  (void)GetUser(*cli, {}, &user, "138");
  transform::GetErpSchoolRes schools;
  EXPECT_FALSE(conn.Invoke({}, "/transform.Transform/GetErpSchool", transform::Empty(), &schools));
  transform::GetErpRoleRes role;
  EXPECT_FALSE(conn.Invoke({}, "/transform.Transform/GetErpRole", transform::GetErpRoleReq(), &role));
  std::string out = testsupport::CapturedStdout();

  std::vector<boost::json::object> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(boost::json::parse(line).as_object());
  }
  // Three calls but two lines: the failure and the 600 ms call are logged, the quick success is
  // not. Parsing throws on a line that is not a JSON object, so stray output fails the test too.
  ASSERT_EQ(lines.size(), 2u) << out;
  const std::string target = conn.Target();
  EXPECT_EQ(lines[0].at("level").as_string(), "info");
  EXPECT_EQ(lines[0].at("content").as_string(), "fail - " + target + "/transform.Transform/GetUser - phone: \"138\" - " +
                                                    "rpc error: code = NotFound desc = gone");
  // The request is printed before the reply. An empty request prints as nothing, which leaves the
  // two spaces between the dashes.
  EXPECT_EQ(lines[1].at("content").as_string(),
            "[RPC] ok - slowcall - " + target + "/transform.Transform/GetErpSchool -  - school { id: 1 }");
}

TEST(RpcClient, CallsFeedDurationAndCodeMetrics) {
  ErpStandin erp(R"({"ParseToken": {"fail": {"code": "NOT_FOUND", "message": "x"}}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  // A method path of this test alone, so counts start from zero.
  const std::string method = "/transform.Transform/PostExcelLog";
  // The value of one series line of the text format, "0" when absent.
  auto count = [](const std::string& series) {
    std::string text = platform::rpc::MetricsText();
    // The space after the series name ends the match, and the value runs from there to the end of
    // the line: a series followed by " 3" and a newline yields "3".
    auto pos = text.find(series + " ");
    if (pos == std::string::npos) {
      return std::string("0");
    }
    auto start = pos + series.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  transform::ExcelLogRes out;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(cli->Connection().Invoke({}, method, transform::ExcelLogReq(), &out));
  }
  transform::TokenResponse token;
  // The metrics belong to the process, not to a client, and other tests call ParseToken too. Its
  // count is therefore read before and after the call and must grow by one.
  std::string before = count(R"(rpc_client_requests_code_total{method="/transform.Transform/ParseToken",code="NotFound"})");
  ASSERT_TRUE(cli->Connection().Invoke({}, "/transform.Transform/ParseToken", transform::TokenRequest(), &token));
  EXPECT_EQ(count(R"(rpc_client_requests_code_total{method="/transform.Transform/PostExcelLog",code="OK"})"), "3");
  EXPECT_EQ(count(R"(rpc_client_requests_duration_ms_count{method="/transform.Transform/PostExcelLog"})"), "3");
  // Histogram buckets are cumulative, so the +Inf bucket holds every observation and must equal
  // the count.
  EXPECT_EQ(count(R"(rpc_client_requests_duration_ms_bucket{method="/transform.Transform/PostExcelLog",le="+Inf"})"),
            "3");
  EXPECT_EQ(std::stoi(count(R"(rpc_client_requests_code_total{method="/transform.Transform/ParseToken",code="NotFound"})")),
            std::stoi(before) + 1);
}

TEST(RpcClient, BalancesOverEndpointsAndAvoidsTheSlowOne) {
  ErpStandin fast;
  ErpStandin slow(R"({"GetUser": {"delay_ms": 150}})");
  RpcClientConf conf;
  conf.Endpoints = {fast.Addr(), slow.Addr()};
  auto cli = Client::New(conf);
  ASSERT_TRUE(cli.has_value());
  EXPECT_EQ((*cli)->Connection().Servers().size(), 2u);
  for (int i = 0; i < 40; ++i) {
    transform::UserResponse out;
    ASSERT_FALSE(GetUser(**cli, {}, &out));
  }
  size_t f = fast.Calls().size(), s = slow.Calls().size();
  EXPECT_EQ(f + s, 40u);
  EXPECT_GE(s, 1u) << "both servers are tried";
  // With 40 calls in all, the slow server may get at most 9: 31 is more than 27, but 30 against 10
  // would fail.
  EXPECT_GT(f, 3 * s) << "the latency weighting prefers the fast server";
}

TEST(RpcClient, ServesConcurrentCalls) {
  // The 100 ms delay keeps the calls open long enough to overlap on the one shared client.
  ErpStandin erp(R"({"GetUser": {"reply": {"id": "1"}, "delay_ms": 100}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Each thread decodes into a reply of its own; only the client and the atomic counter are
      // shared.
      transform::UserResponse out;
      if (!GetUser(*cli, {}, &out) && out.id() == "1") {
        ok++;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
