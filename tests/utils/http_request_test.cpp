/*
 * Exercises the utils request builder over real sockets on the loopback host, checking both what
 * goes out on the wire and what comes back. Tests that need a reply start a LocalServer whose
 * handler builds it from the parsed RawRequest, then configure a request, send it with Bytes,
 * ToFile or ToJSON, and look at the last recorded entry in Requests(). ToFile, ToJSON and JSONBody
 * return an error value, so false means success, while the result of Bytes is true on success.
 * ASSERT guards the lines that go on to dereference a result, because it leaves the test on
 * failure.
 */
#include "internal/utils/http_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/call_deadline.h"
#include "tests/support/support.h"
#include "tests/utils/local_server.h"

namespace {

using testutils::LocalServer;
using testutils::RawRequest;
using testutils::Reply;

// A path that cannot be opened gives an empty string, the same as an empty file, so comparing with
// non-empty content also proves the file exists. Binary mode keeps the bytes exact, which the gzip
// and control-byte checks rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mkdtemp replaces the X characters in place, so the template has to be a writable local array and
// not a pointer to a literal. The returned std::string copies the name before the array goes away.
// The caller owns the directory and removes it at the end of its test.
std::string TempDir() {
  char tmpl[] = "/tmp/vx-httpreq-XXXXXX";
  return mkdtemp(tmpl);
}

// A port with nothing listening on it.
int ClosedPort() { return testsupport::FreePort(); }

// Answers 200 with a fixed body; every request is recorded by the server.
LocalServer::Handler Ok(std::string body = "ok") {
  // The body is captured by value because the handler runs after Ok has returned, when a reference
  // to its parameter would dangle.
  return [body](const RawRequest&) { return Reply(200, body); };
}

TEST(HTTPRequest, GetParametersJoinTheURL) {
  LocalServer srv(Ok());
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> params;
    std::string want_target;
  };
  // In the escaping row a space becomes +, the two bytes of the UTF-8 letter become %C3%A9, and
  // ~._- stay as they are. A \x escape swallows all the hex digits that follow it, so the
  // character after \xa9 must not be one; ~ ends it here.
  const Case cases[] = {
      {"no parameters leaves the URL", "/p", {}, "/p"},
      {"no parameters keeps a query", "/p?x=1", {}, "/p?x=1"},
      {"after ?", "/p", {{"a", "1"}}, "/p?a=1"},
      {"after & when ? is there", "/p?x=1", {{"a", "1"}}, "/p?x=1&a=1"},
      {"repeated key keeps order", "/p", {{"k", "2"}, {"k", "1"}, {"k", "3"}}, "/p?k=2&k=1&k=3"},
      {"form escaping", "/p", {{"k y", "a b&c/=\xc3\xa9~._-"}}, "/p?k+y=a+b%26c%2F%3D%C3%A9~._-"},
  };
  for (const auto& c : cases) {
    auto req = utils::Get(srv.URL(c.target));
    for (const auto& [k, v] : c.params) {
      req.Param(k, v);
    }
    // Param only collects values; the target is checked after Bytes because that is the call that
    // sends the request and makes the server record it.
    auto body = req.Bytes();
    ASSERT_TRUE(body) << c.name << ": " << body.error().message();
    EXPECT_EQ(srv.Requests().back().target, c.want_target) << c.name;
    EXPECT_EQ(srv.Requests().back().method, "GET") << c.name;
    EXPECT_EQ(srv.Requests().back().body, "") << c.name;
  }
}

TEST(HTTPRequest, PostBodiesAndParameters) {
  LocalServer srv(Ok());
  {
    // A JSON body wins: the parameters are not sent at all.
    auto req = utils::Post(srv.URL("/j"));
    req.Param("a", "1");
    boost::json::value v = boost::json::parse(R"({"scene":"s","page":"p","n":{"z":1,"b":[true,null]}})");
    // JSONBody reports an error through a true value, so false here means the body was accepted.
    ASSERT_FALSE(req.JSONBody(v));
    ASSERT_TRUE(req.Bytes());
    RawRequest got = srv.Requests().back();
    EXPECT_EQ(got.target, "/j");
    // Keys come out sorted at each level, not in input order: scene, page, n is sent as n, page,
    // scene, and the nested z, b as b, z. Array elements keep their order.
    EXPECT_EQ(got.body, R"({"n":{"b":[true,null],"z":1},"page":"p","scene":"s"})");
    EXPECT_EQ(got.Header("content-type"), "application/json");
    EXPECT_EQ(got.Header("content-length"), std::to_string(got.body.size()));
  }
  {
    // Parameters without a body become a form body.
    auto req = utils::Post(srv.URL("/f"));
    req.Param("b", "x y").Param("a", "1").Param("a", "2");
    ASSERT_TRUE(req.Bytes());
    RawRequest got = srv.Requests().back();
    EXPECT_EQ(got.target, "/f");
    EXPECT_EQ(got.Header("content-type"), "application/x-www-form-urlencoded");
    // Form keys are sorted, but values under one key keep the order they were added: b, a=1, a=2
    // is sent as a=1, a=2, b.
    EXPECT_EQ(got.body, "a=1&a=2&b=x+y");
  }
  {
    // JSONBody on a request that already has a body changes nothing.
    auto req = utils::Post(srv.URL("/b"));
    req.Body(std::string_view("raw-bytes"));
    EXPECT_FALSE(req.JSONBody(boost::json::parse(R"({"a":1})")));
    ASSERT_TRUE(req.Bytes());
    RawRequest got = srv.Requests().back();
    EXPECT_EQ(got.body, "raw-bytes");
    // Body sets no content type, and the ignored JSONBody call must not leave its application/json
    // behind either.
    EXPECT_EQ(got.Header("content-type"), "");
  }
  {
    // A method other than GET and the body methods sends no parameters.
    auto req = utils::NewRequest(srv.URL("/h"), "OPTIONS");
    req.Param("a", "1");
    ASSERT_TRUE(req.Bytes());
    RawRequest got = srv.Requests().back();
    EXPECT_EQ(got.method, "OPTIONS");
    EXPECT_EQ(got.target, "/h");
    EXPECT_EQ(got.body, "");
  }
}

TEST(HTTPRequest, HeadersAndUserAgent) {
  LocalServer srv(Ok());
  struct Case {
    const char* name;
    std::string set_agent;  // "" = not set by the caller
    std::string setting;
    std::string want;
  };
  const Case cases[] = {
      {"default product token", "", utils::DefaultSetting().UserAgent, utils::DefaultSetting().UserAgent},
      {"caller's header unchanged", "my-agent/2", utils::DefaultSetting().UserAgent, "my-agent/2"},
      {"setting used", "", "other/1", "other/1"},
      {"empty setting sends none", "", "", ""},
  };
  for (const auto& c : cases) {
    auto req = utils::Get(srv.URL("/ua"));
    // Setting() is changed on this one request before it is sent; later requests start again from
    // the defaults.
    req.Setting().UserAgent = c.setting;
    if (!c.set_agent.empty()) {
      // The lower-case name matters: the builder has to recognise a caller's agent in whatever
      // case it was written, or it would add its own next to it.
      req.Header("user-agent", c.set_agent);
    }
    ASSERT_TRUE(req.Bytes()) << c.name;
    EXPECT_EQ(srv.Requests().back().Header("user-agent"), c.want) << c.name;
    // The count separates a header that is absent from one sent with an empty value, and also
    // catches a duplicate.
    EXPECT_EQ(srv.Requests().back().headers.count("user-agent"), c.want.empty() ? 0u : 1u) << c.name;
  }
  // This runs after the loop, whose last case cleared the agent on its own request, so it also
  // shows that such a change does not reach the shared default.
  EXPECT_FALSE(utils::DefaultSetting().UserAgent.empty());

  // Header keys are canonical and a later value replaces an earlier one.
  auto req = utils::Get(srv.URL("/h"));
  req.Header("x-trace-ID", "1").Header("X-TRACE-id", "2");
  // Both spellings fold to X-Trace-Id, so the map holds one entry. The checks after the send prove
  // the same on the wire, where the value is the later one, 2.
  EXPECT_EQ(req.req().header.count("X-Trace-Id"), 1u);
  ASSERT_TRUE(req.Bytes());
  EXPECT_EQ(srv.Requests().back().headers.count("x-trace-id"), 1u);
  EXPECT_EQ(srv.Requests().back().Header("x-trace-id"), "2");
  // The client adds no Accept header of its own.
  EXPECT_EQ(srv.Requests().back().headers.count("accept"), 0u);

  struct KeyCase {
    const char* in;
    const char* want;
  };
  // The first letter and each letter after a dash go to upper case, the rest to lower. A key with
  // a space is not a valid header name and comes back untouched.
  const KeyCase keys[] = {{"content-type", "Content-Type"}, {"CONTENT-LENGTH", "Content-Length"},
                          {"x", "X"},  {"a-b-c", "A-B-C"}, {"bad key", "bad key"}, {"", ""}};
  for (const auto& k : keys) {
    EXPECT_EQ(utils::CanonicalHeaderKey(k.in), k.want) << k.in;
  }
}

TEST(HTTPRequest, AnyStatusWithABodyIsAReply) {
  for (int status : {200, 404, 500}) {
    std::string body = "body of " + std::to_string(status);
    // The handler refers to status and body by reference. Both are declared before the server, so
    // they are destroyed after it and stay valid while it can still call the handler.
    LocalServer srv([&](const RawRequest&) { return Reply(status, body); });
    auto req = utils::Get(srv.URL("/s"));
    auto got = req.Bytes();
    ASSERT_TRUE(got) << status;
    EXPECT_EQ(*got, body);
    // Bytes succeeds for 404 and 500 just as for 200, so a caller that cares about the status has
    // to read it from resp().
    EXPECT_EQ(req.resp().StatusCode, status);

    std::string dir = TempDir();
    auto to_file = utils::Get(srv.URL("/s"));
    ASSERT_FALSE(to_file.ToFile(dir + "/out.bin")) << status;
    EXPECT_EQ(ReadFile(dir + "/out.bin"), body);
    std::filesystem::remove_all(dir);
  }
}

TEST(HTTPRequest, ASecondReadDoesNotSendAgain) {
  int n = 0;
  // The counter makes each reply different, so a second send would show up as "reply 2" and not
  // pass for the first.
  LocalServer srv([&](const RawRequest&) { return Reply(200, "reply " + std::to_string(++n)); });
  auto req = utils::Get(srv.URL("/once"));
  auto first = req.Bytes();
  auto second = req.Bytes();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, "reply 1");
  EXPECT_EQ(*second, "reply 1");
  boost::json::value v;
  EXPECT_TRUE(req.ToJSON(v));  // the held bytes are not JSON
  // Three reads were made, two Bytes and one ToJSON, yet the server saw one request on one
  // connection.
  EXPECT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Connections(), 1);
}

TEST(HTTPRequest, EveryRequestOpensItsOwnConnection) {
  LocalServer srv([](const RawRequest&) {
    // Offer keep-alive: the client must still not reuse the connection.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  for (int i = 0; i < 3; ++i) {
    // The builder is a temporary that dies after each pass, and three passes must give three
    // connections.
    ASSERT_TRUE(utils::Get(srv.URL("/k")).Bytes());
  }
  EXPECT_EQ(srv.Connections(), 3);
}

TEST(HTTPRequest, RetriesAgainstAClosedPort) {
  struct Case {
    int retries;
    int attempts;
  };
  // Retries counts the extra tries after the first, so 2 gives 3 dials. With a 100 ms delay after
  // each failure, the last one included, that run takes at least 300 ms, and the run with no
  // retries at least 100 ms.
  for (const Case c : {Case{0, 1}, Case{2, 3}}) {
    int port = ClosedPort();
    int dials = 0;
    auto counting = std::make_shared<utils::StandardTransport>();
    auto real = utils::TimeoutDialer(std::chrono::seconds(5), std::chrono::seconds(5));
    // Wraps the real dialer to count connection attempts, since a closed port leaves no server to
    // count them. The lambda holds references to dials and real, so both must outlive the request
    // that uses this transport.
    counting->Dial = [&](const sockaddr* a, socklen_t l, int f, int s, int p) {
      ++dials;
      return real(a, l, f, s, p);
    };
    auto req = utils::Get("http://127.0.0.1:" + std::to_string(port) + "/r?secret=S3CR3T");
    req.Setting().Transport = counting;
    req.Setting().Retries = c.retries;
    req.Setting().RetryDelay = std::chrono::milliseconds(100);
    auto start = std::chrono::steady_clock::now();
    auto got = req.Bytes();
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(dials, c.attempts);
    // A pause follows each failed attempt.
    EXPECT_GE(elapsed, std::chrono::milliseconds(100) * c.attempts);
    const std::string& msg = got.error().message();
    // The message must name the cause but not the query. Even the question mark is refused, so a
    // half-stripped URL fails as well.
    EXPECT_NE(msg.find("connection refused"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("S3CR3T"), std::string::npos) << msg;
    EXPECT_EQ(msg.find('?'), std::string::npos) << msg;
  }
}

TEST(HTTPRequest, ErrorsNeverCarryTheQuery) {
  LocalServer hang([](const RawRequest&) { return LocalServer::kHang; });
  LocalServer drop([](const RawRequest&) { return std::string(); });
  struct Case {
    const char* name;
    std::string url;
    std::chrono::milliseconds rw;
    std::string cause;
  };
  // Each row fails at a different stage: connecting, waiting for the reply, reading it, or
  // checking the URL before anything is sent. Each URL carries the secret marker, so one set of
  // checks covers them all.
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/cgi-bin/token?appid=A&secret=S3CR3T",
       std::chrono::seconds(5), "connection refused"},
      {"deadline passed", hang.URL("/cgi-bin/token?secret=S3CR3T"), std::chrono::milliseconds(300), "timeout"},
      {"closed without reply", drop.URL("/wxa/x?access_token=S3CR3T"), std::chrono::seconds(5), ""},
      {"bad scheme", "ftp://127.0.0.1/x?secret=S3CR3T", std::chrono::seconds(5), "unsupported protocol scheme"},
      {"no host", "/relative/path?secret=S3CR3T", std::chrono::seconds(5), ""},
  };
  for (const auto& c : cases) {
    auto req = utils::Get(c.url);
    // Adds the marker a second way, so a message built from the URL after the parameters were
    // joined is caught too.
    req.Param("more", "S3CR3T");
    req.Setting().ReadWriteTimeout = c.rw;
    auto got = req.Bytes();
    ASSERT_FALSE(got) << c.name;
    const std::string& msg = got.error().message();
    EXPECT_EQ(msg.find("S3CR3T"), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(msg.find('?'), std::string::npos) << c.name << ": " << msg;
    // rfind with position 0 can only match at the start, so this is a prefix test. The message has
    // to open with the method and the redacted URL, followed by the cause.
    EXPECT_EQ(msg.rfind("Get \"" + utils::RedactURL(c.url) + "\": ", 0), 0u) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.cause), std::string::npos) << c.name << ": " << msg;
  }
}

TEST(HTTPRequest, UnparsableURLIsLoggedWithoutItsQuery) {
  // Capture covers only the call to Get, so the bad URL has to be logged when the request is built
  // and not when it is sent.
  testing::internal::CaptureStderr();
  auto req = utils::Get("http://bad host/p?secret=S3CR3T");
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("httprequest:"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("S3CR3T"), std::string::npos) << logged;
  // One newline means one log entry, so the failure is neither reported twice nor spread over
  // lines.
  ASSERT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  // The request is still made and its send fails.
  auto got = req.Bytes();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().find("S3CR3T"), std::string::npos) << got.error().message();
}

TEST(HTTPRequest, ToFileMakesDirectoriesAndTruncates) {
  LocalServer srv(Ok("new"));
  std::string dir = TempDir();
  std::string path = dir + "/a/b/c.png";
  // None of a, a/b or their parent chain below the temporary directory exists yet, so ToFile has
  // to create two levels before it can open the file.
  ASSERT_FALSE(utils::Get(srv.URL("/img")).ToFile(path));
  EXPECT_EQ(ReadFile(path), "new");
  struct stat st{};
  ASSERT_EQ(stat((dir + "/a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // ToFile runs. It is 25 bytes long; without truncation, writing the 3 bytes of "new" would leave
  // 22 old ones behind.
  std::ofstream(path, std::ios::binary) << "a much longer old content";
  ASSERT_FALSE(utils::Get(srv.URL("/img")).ToFile(path));
  EXPECT_EQ(ReadFile(path), "new");

  // A directory part that is a file cannot be made.
  std::ofstream(dir + "/plain") << "x";
  EXPECT_TRUE(utils::Get(srv.URL("/img")).ToFile(dir + "/plain/sub/c.png"));
  // A send failure is returned and no file is made.
  auto refused = utils::Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  EXPECT_TRUE(refused.ToFile(dir + "/never/x.png"));
  // Looking for the directory and not just the file also catches directories made for a request
  // that then failed.
  EXPECT_FALSE(std::filesystem::exists(dir + "/never"));
  std::filesystem::remove_all(dir);
}

TEST(HTTPRequest, GzipReplies) {
  const std::string plain = R"({"access_token":"t","expires_in":7200})";
  const std::string packed = testsupport::Gzip(plain);
  LocalServer srv([&](const RawRequest& r) {
    if (r.target == "/notgzip") {
      return Reply(200, "plain text", {{"Content-Encoding", "gzip"}});
    }
    return Reply(200, packed, {{"Content-Encoding", "gzip"}});
  });
  struct Case {
    const char* name;
    std::string target;
    bool ask_myself;  // the caller sets Accept-Encoding, so the client leaves it compressed
    bool gzip_setting;
    bool ok;
    std::string want;
  };
  // Decoding can happen in two places. When the caller sets no Accept-Encoding, the client asks
  // for gzip and unpacks the reply itself, and Bytes must not unpack it again. When the caller
  // sets it, the body arrives packed and Bytes unpacks it if the Gzip setting is on; a body that
  // is not gzip then makes Bytes fail.
  const Case cases[] = {
      {"client decodes what it asked for", "/gz", false, true, true, plain},
      {"Bytes decodes a body left compressed", "/gz", true, true, true, plain},
      {"Gzip off keeps the bytes", "/gz", true, false, true, packed},
      {"not gzip data", "/notgzip", true, true, false, ""},
  };
  for (const auto& c : cases) {
    auto req = utils::Get(srv.URL(c.target));
    req.Setting().Gzip = c.gzip_setting;
    if (c.ask_myself) {
      req.Header("Accept-Encoding", "gzip");
    }
    auto got = req.Bytes();
    ASSERT_EQ(static_cast<bool>(got), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // ToFile writes the bytes the client delivers.
  std::string dir = TempDir();
  auto req = utils::Get(srv.URL("/gz"));
  req.Header("Accept-Encoding", "gzip");
  // The caller asked for gzip here, so the client leaves the body packed, and ToFile does not
  // apply the extra decoding that Bytes does.
  ASSERT_FALSE(req.ToFile(dir + "/t"));
  EXPECT_EQ(ReadFile(dir + "/t"), packed);
  std::filesystem::remove_all(dir);
}

TEST(HTTPRequest, MultipartUpload) {
  LocalServer srv(Ok());
  std::string dir = TempDir();
  // The control bytes check that the upload treats the file as binary data.
  std::ofstream(dir + "/f.txt", std::ios::binary) << "file-content\x01\x02";
  auto req = utils::Post(srv.URL("/up"));
  req.PostFile("doc", dir + "/f.txt").PostFile("gone", dir + "/missing.txt").Param("name", "v a");
  // Capture starts after PostFile, so the missing file must be reported when the body is produced
  // during the send. A log line written by PostFile itself would be missed here.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(req.Bytes());
  std::string logged = testing::internal::GetCapturedStderr();
  RawRequest got = srv.Requests().back();
  EXPECT_TRUE(got.chunked);
  std::string ct = got.Header("content-type");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  // The boundary is chosen by the builder, so it is read from the header and used to build the
  // expected body. That body has files first and parameters after them, and the file name is the
  // path exactly as given to PostFile.
  std::string boundary = ct.substr(ct.find('=') + 1);
  std::string want = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"" + dir +
                     "/f.txt\"\r\nContent-Type: application/octet-stream\r\n\r\nfile-content\x01\x02\r\n--" +
                     boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nv a\r\n--" + boundary +
                     "--\r\n";
  EXPECT_EQ(got.body, want);
  // The missing file is logged and left out.
  EXPECT_NE(logged.find("httprequest:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("missing.txt"), std::string::npos) << logged;
  std::filesystem::remove_all(dir);
}

TEST(HTTPRequest, CookieJarOnlyWhenEnabled) {
  LocalServer srv([](const RawRequest& r) {
    if (r.target == "/set") {
      return Reply(200, "", {{"Set-Cookie", "sid=abc; Path=/"}});
    }
    return Reply(200, r.Header("cookie"));
  });
  // The order of the three requests matters: this one fills the jar that the next one reads. They
  // are separate builders, so the jar has to be shared between requests and not held by one of
  // them.
  auto set = utils::Get(srv.URL("/set"));
  set.Setting().EnableCookie = true;
  ASSERT_TRUE(set.Bytes());

  auto with = utils::Get(srv.URL("/echo"));
  with.Setting().EnableCookie = true;
  auto with_body = with.Bytes();
  ASSERT_TRUE(with_body);
  EXPECT_EQ(*with_body, "sid=abc");

  auto without = utils::Get(srv.URL("/echo"));
  // The jar still holds sid at this point, so an empty echo shows that a request without
  // EnableCookie does not read it.
  auto without_body = without.Bytes();
  ASSERT_TRUE(without_body);
  EXPECT_EQ(*without_body, "");
}

TEST(HTTPRequest, RedirectPolicy) {
  LocalServer srv([](const RawRequest& r) {
    // Matches by prefix because a target may carry a query, as /from?token= does below.
    if (r.target.rfind("/loop", 0) == 0) {
      return Reply(302, "", {{"Location", "/loop"}});
    }
    if (r.target.rfind("/from", 0) == 0) {
      return Reply(302, "moved", {{"Location", "/to"}});
    }
    return Reply(200, r.method + " " + r.target + " " + r.body);
  });
  {
    auto req = utils::Post(srv.URL("/from"));
    req.Body(std::string_view("payload"));
    auto got = req.Bytes();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "GET /to ");  // a 302 after POST is followed with GET and no body
  }
  {
    auto req = utils::Get(srv.URL("/from"));
    // ErrUseLastResponse is a signal and not a failure: the redirect is not followed and the 302
    // itself, with its body, becomes the reply.
    req.Setting().CheckRedirect = [](const utils::OutgoingRequest&, const std::vector<utils::OutgoingRequest>&) {
      return utils::ErrUseLastResponse;
    };
    auto got = req.Bytes();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "moved");
    EXPECT_EQ(req.resp().StatusCode, 302);
  }
  {
    auto req = utils::Get(srv.URL("/from?token=S3CR3T"));
    // An ordinary error from the callback stops the exchange and its text reaches the caller.
    req.Setting().CheckRedirect = [](const utils::OutgoingRequest&, const std::vector<utils::OutgoingRequest>&) {
      return platform::Error("no redirects");
    };
    auto got = req.Bytes();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("no redirects"), std::string::npos);
  }
  {
    auto req = utils::Get(srv.URL("/loop"));
    auto got = req.Bytes();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("stopped after 10 redirects"), std::string::npos);
    // The server has counted requests since the start of the test: 2 for the followed POST, 1 for
    // the kept 302, 1 for the refused redirect and 10 for the loop, 14 in all. A request added
    // above changes this sum.
    EXPECT_EQ(srv.Requests().size(), 2u + 1u + 1u + 10u);
  }
}

TEST(HTTPRequest, EnvironmentProxiesAreIgnoredAndTheSettingIsUsed) {
  LocalServer proxy([](const RawRequest& r) { return Reply(200, "via proxy " + r.target); });
  LocalServer origin(Ok("direct"));
  // These variables affect the whole process, so they are unset right after the send and before
  // the first ASSERT. A failed check then cannot leave them set for later tests.
  setenv("http_proxy", proxy.URL("").c_str(), 1);
  setenv("HTTP_PROXY", proxy.URL("").c_str(), 1);
  setenv("ALL_PROXY", proxy.URL("").c_str(), 1);
  auto direct = utils::Get(origin.URL("/x"));
  auto got = direct.Bytes();
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "direct");
  EXPECT_EQ(proxy.Requests().size(), 0u);

  auto via = utils::Get(origin.URL("/y"));
  std::string proxy_url = proxy.URL("");
  via.Setting().Proxy = [proxy_url](const utils::OutgoingRequest&) -> platform::Result<std::string> {
    return proxy_url;
  };
  auto via_body = via.Bytes();
  ASSERT_TRUE(via_body);
  // A proxy receives the absolute URL as its target, not just the path, and the reply text shows
  // which of the two servers answered.
  EXPECT_EQ(*via_body, "via proxy " + origin.URL("/y"));
}

TEST(HTTPRequest, DebugDump) {
  LocalServer srv(Ok());
  for (bool with_body : {true, false}) {
    auto req = utils::Post(srv.URL("/d"));
    req.Setting().ShowDebug = true;
    req.Setting().DumpBody = with_body;
    req.Body(std::string_view("the-body"));
    ASSERT_TRUE(req.Bytes());
    const std::string& dump = req.dump();
    // The dump starts with the request line. The body marker must be present exactly when DumpBody
    // is on, while the head is there in both runs.
    EXPECT_EQ(dump.rfind("POST /d HTTP/1.1\r\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("Host: 127.0.0.1:" + std::to_string(srv.port())), std::string::npos) << dump;
    EXPECT_EQ(dump.find("the-body") != std::string::npos, with_body) << dump;
  }
  auto quiet = utils::Post(srv.URL("/d"));
  ASSERT_TRUE(quiet.Bytes());
  // ShowDebug is not touched on this request, so the default must leave the dump empty.
  EXPECT_EQ(quiet.dump(), "");
}

TEST(HTTPRequest, ToJSONDecodes) {
  LocalServer srv([](const RawRequest& r) {
    return r.target == "/bad" ? Reply(200, "{not json") : Reply(200, R"({"openid":"o1","errcode":0})");
  });
  boost::json::value v;
  ASSERT_FALSE(utils::Get(srv.URL("/good")).ToJSON(v));
  EXPECT_EQ(v.at("openid").as_string(), "o1");
  EXPECT_TRUE(utils::Get(srv.URL("/bad")).ToJSON(v));
}

}  // namespace

// The request a thread works for ends its outbound calls with it, however
// long the builder's own limits are; a thread without one keeps them.
TEST(HTTPRequest, TheCallDeadlineEndsTheExchange) {
  using namespace std::chrono_literals;
  LocalServer hang([](const RawRequest&) { return LocalServer::kHang; });
  const int closed = ClosedPort();
  struct Case {
    const char* name;
    std::string url;
    int retries;
    const char* cause;
  };
  // The first row is cut off while waiting for a reply. The second has -1 retries, which never run
  // out, so the deadline is what must stop the loop of refusals and 50 ms pauses.
  const Case cases[] = {
      {"server never answers", hang.URL("/sns/jscode2session"), 0, "context deadline exceeded"},
      // The last attempt may meet the refusal or the deadline.
      {"retried without end", "http://127.0.0.1:" + std::to_string(closed) + "/x", -1, ""},
  };
  for (const auto& c : cases) {
    auto req = utils::Get(c.url);
    req.Setting().Retries = c.retries;
    req.Setting().RetryDelay = 50ms;
    auto start = std::chrono::steady_clock::now();
    // A placeholder failure, so the result can be declared outside the block and still be read
    // after the scope has ended.
    platform::Result<std::string> got = platform::Fail("not sent");
    {
      // The deadline holds while this object lives, so the send must happen inside the block. It
      // counts from start, which makes the time measured below comparable with 400 ms.
      platform::CallDeadlineScope scope(start + 400ms);
      got = req.Bytes();
    }
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message().find(c.cause), std::string::npos) << c.name << ": " << got.error().message();
    // The lower bound proves the call kept waiting or retrying until about the deadline, with 50
    // ms of slack. The upper one proves that neither the builder's own limits nor endless retries
    // decided the end.
    EXPECT_GE(took, 350ms) << c.name;
    EXPECT_LT(took, 1500ms) << c.name;
  }
  // Past the deadline nothing is sent.
  int before = hang.Connections();
  {
    // The deadline is already 1 ms in the past, so the call must fail before it dials. The
    // connection count after the block confirms that.
    platform::CallDeadlineScope scope(std::chrono::steady_clock::now() - 1ms);
    auto got = utils::Get(hang.URL("/late")).Bytes();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("context deadline exceeded"), std::string::npos) << got.error().message();
  }
  EXPECT_EQ(hang.Connections(), before);
  // Without a deadline, the builder's own read/write limit decides.
  auto req = utils::Get(hang.URL("/own"));
  req.Setting().ReadWriteTimeout = 300ms;
  auto got = req.Bytes();
  ASSERT_FALSE(got);
  // The wording differs from the deadline cases, so it shows which limit ended the call. It also
  // proves that the earlier scopes left no deadline behind on this thread.
  EXPECT_NE(got.error().message().find("i/o timeout"), std::string::npos) << got.error().message();
}
