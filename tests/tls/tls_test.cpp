// The service over TLS, black-box: the whole request chain behind a TLS
// listener, what a plain-HTTP client gets there, start-up refusals for
// certificate files that do not load, the verbose access log (no
// credentials in it) and the SQL statement durations on the metrics
// listener. Certificates are made with openssl for each run.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/handler/mount.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "tests/appsupport/app.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// ---- Certificates -----------------------------------------------------------

// A test CA and a server certificate it signed, for 127.0.0.1 and localhost;
// plus a second key that matches neither.
struct Certs {
  // All the files lie under dir, so removing it at the end of the suite clears them all.
  fs::path dir, ca, cert, key, other_key;
};

// A failed ASSERT returns from this function only; the caller goes on, with the failure recorded.
// The output includes standard error, so openssl's own message is shown.
void Run(const std::string& cmd) {
  int status = 0;
  std::string out = testsupport::Shell(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// The order matters: the CA must exist before it can sign, and signing needs the request made from
// the server key.
Certs MakeCerts() {
  Certs c;
  c.dir = fs::path(testsupport::Env("VX_SCRATCH")) / ("tls-test-" + std::to_string(::getpid()));
  // Files left by an earlier run with the same process id would otherwise mix with the new ones.
  fs::remove_all(c.dir);
  fs::create_directories(c.dir);
  c.ca = c.dir / "ca.pem";
  c.cert = c.dir / "server.pem";
  c.key = c.dir / "server.key";
  c.other_key = c.dir / "other.key";
  // Quoted for the shell, so the scratch path may contain spaces but no single quote.
  const std::string d = "'" + c.dir.string() + "'";
  std::ofstream(c.dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\n";
  // Makes a self-signed CA. -nodes leaves the key unencrypted, so that nothing asks for a
  // passphrase.
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vx-test-ca -keyout " + d + "/ca.key -out " + d +
      "/ca.pem");
  Run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d + "/server.key -out " + d +
      "/server.csr");
  // The extensions are added at signing, as the request made above carries none. -CAcreateserial
  // creates the serial number file that a new CA lacks.
  Run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
  // A well-formed key that does not belong to the server certificate, for the start-up case where
  // both files can be read but do not match.
  Run("openssl genrsa -out " + d + "/other.key 2048");
  return c;
}

// ---- A TLS client -----------------------------------------------------------

struct Reply {
  // The outcome of the transfer itself, separate from the HTTP status, which stays 0 when no reply
  // came.
  CURLcode rc = CURLE_OK;
  long status = 0;
  long connects = 0;  // new connections made for this request
  // A repeated header keeps its last value only.
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One curl handle, so that consecutive requests may share a connection.
class Client {
 public:
  // An empty ca leaves curl's certificate options at their defaults, which is enough for plain
  // HTTP.
  explicit Client(std::string ca) : ca_(std::move(ca)), c_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(c_); }

  Reply Do(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
           const std::string& body = "") {
    Reply r;
    // Clears the options of the previous request but keeps open connections, which is what lets
    // the next request reuse one. It also drops the pointers to the previous call's reply and
    // header list, which are no longer valid by now.
    curl_easy_reset(c_);
    curl_easy_setopt(c_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Ignores proxy settings from the environment, so the request goes straight to the server
    // under test.
    curl_easy_setopt(c_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c_, CURLOPT_TIMEOUT_MS, 15000L);
    // Trusts the test CA and, with host check 2, requires the certificate to name the host in the
    // URL. A result of CURLE_OK therefore also shows that the right certificate was served.
    if (!ca_.empty()) {
      curl_easy_setopt(c_, CURLOPT_CAINFO, ca_.c_str());
      curl_easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    // The plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic and
    // could not take the lambda object itself.
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      std::string line(p, s * n);
      // The status line and the closing blank line have no colon and are skipped.
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        // "Allow: GET, OPTIONS\r\n" ends as "GET, OPTIONS". For an empty value the second search
        // finds nothing, and npos + 1 wraps to 0, so the line end is erased as well.
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        static_cast<Reply*>(u)->headers[name] = value;
      }
      return s * n;
    });
    curl_easy_setopt(c_, CURLOPT_HEADERDATA, &r);
    // curl keeps a pointer to the body rather than a copy, so body must live until the transfer is
    // done. An empty POST still sends a length of 0.
    if (!body.empty() || method == "POST") {
      curl_easy_setopt(c_, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) {
      list = curl_slist_append(list, h.c_str());
    }
    // Suppresses the Expect header, so that curl does not wait for a 100-continue.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c_, CURLOPT_HTTPHEADER, list);
    r.rc = curl_easy_perform(c_);
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &r.status);
    // 0 means that the request went over a connection that was already open.
    curl_easy_getinfo(c_, CURLINFO_NUM_CONNECTS, &r.connects);
    curl_slist_free_all(list);
    return r;
  }

 private:
  std::string ca_;
  CURL* c_;
};

// ---- The service over TLS ---------------------------------------------------

// The whole service (the app's own service context) behind a second server
// that has the certificate, the verbose log and the metrics listener on;
// the logs go to files so that the tests can read them.
class TlsService : public testing::Test {
 protected:
  // Runs once for the suite. The logger is set up before the app and the server, so that their
  // lines go to the files that the tests read.
  static void SetUpTestSuite() {
    certs_ = new Certs(MakeCerts());
    log_dir_ = new fs::path(certs_->dir / "logs");
    platform::log::LogConf lc;
    lc.Mode = "file";
    lc.Path = log_dir_->string();
    ASSERT_FALSE(platform::log::Setup(lc));
    app_ = new testsupport::TestApp();
    // A copy: the changes below apply to the TLS server and not to the app's own configuration.
    config::Config c = app_->Config();
    c.CertFile = certs_->cert.string();
    c.KeyFile = certs_->key.string();
    c.Verbose = true;
    c.Prometheus.Host = "127.0.0.1";
    // Port 0 asks for any free port; the tests learn the real one from MetricsPort().
    c.Prometheus.Port = 0;
    server_ = new platform::http::Server(handler::ServerConfOf(c), handler::ServerOptionsOf());
    // The routes use the app's service context, so app_ must outlive server_.
    ASSERT_FALSE(handler::Mount(*server_, app_->Svc()));
    ASSERT_FALSE(server_->StartAsync());
  }
  static void TearDownTestSuite() {
    // The server goes first, as its handlers use the app. The log is closed only after both, and
    // before its directory is removed.
    delete server_;
    delete app_;
    platform::log::Close();
    // Returns the logger to its default configuration, so that nothing logged later in this
    // process goes to the deleted directory.
    EXPECT_FALSE(platform::log::Setup(platform::log::LogConf{}));
    fs::remove_all(certs_->dir);
    delete certs_;
    delete log_dir_;
  }

  // With the scheme "http" the same port is addressed in plain text.
  static std::string Url(const std::string& path, const std::string& scheme = "https") {
    return scheme + "://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }

  // Every line of the log files so far (info and error).
  static std::string LogText() {
    // A file that cannot be opened adds nothing, so the result may be empty.
    std::string all;
    for (const char* name : {"info.log", "error.log"}) {
      std::ifstream in(*log_dir_ / name);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  // Polls the info log until at least `count` lines' contents contain the
  // needle (info lines reach the file within a moment, not at once);
  // returns those lines.
  static std::vector<std::string> AwaitInfoLines(const std::string& needle, size_t count) {
    // After the ten seconds whatever was found is returned, perhaps fewer lines than asked for, so
    // callers must check the size themselves.
    std::vector<std::string> found;
    testsupport::WaitUntil(
        [&] {
          // Each round reads the file from the start; without clearing, lines found before would
          // be counted again.
          found.clear();
          std::ifstream in(*log_dir_ / "info.log");
          std::string line;
          while (std::getline(in, line)) {
            boost::system::error_code ec;
            auto v = boost::json::parse(line, ec);
            // The last line may be only half written when it is read. It fails to parse, is
            // skipped now, and is picked up whole in a later round.
            if (ec || !v.is_object() || !v.as_object().contains("content")) {
              continue;
            }
            std::string content(v.as_object().at("content").as_string());
            if (content.find(needle) != std::string::npos) {
              found.push_back(std::move(content));
            }
          }
          return found.size() >= count;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    return found;
  }

  // Created once and shared by the suite's tests, so log lines and metrics of one test are still
  // there in the next.
  inline static Certs* certs_ = nullptr;
  inline static fs::path* log_dir_ = nullptr;
  inline static testsupport::TestApp* app_ = nullptr;
  inline static platform::http::Server* server_ = nullptr;
};

// The answer when the token's user is not in the database. To get it, a request must have passed
// the token check and reached the SQL lookup, which makes it a handy proof that the whole chain
// ran.
constexpr const char* kNoRow = R"({"code":500,"msg":"sql: no rows in result set","data":null})";

TEST_F(TlsService, WholeChainAnswersOverTlsOnOneKeptConnection) {
  Client client(certs_->ca.string());
  const std::string token = app_->TokenFor(987654);
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
    std::string body;                                // exact, when set
    std::map<std::string, std::string> want_headers;  // lower-case names
  };
  // The HTTP status and the code inside the body are separate: without a token the reply is HTTP
  // 200 with code 401 in its JSON. Order matters only for the first row, which opens the
  // connection that the others reuse.
  const std::vector<Case> cases = {
      // A protected route: token check, CORS middleware, handler and SQL.
      {"GET", "/api/user/info", {"Authorization: Bearer " + token}, 200, kNoRow,
       {{"access-control-allow-origin", "*"}}},
      // The token check's own answer.
      {"GET", "/api/user/info", {}, 200, R"({"code":401,"msg":"no token present in request","data":null})", {}},
      {"GET", "/a/b/c/d/e/f/g/h/i", {}, 404, "404 page not found\n", {{"content-type", "text/plain; charset=utf-8"}}},
      {"POST", "/api/user/info", {}, 405, "", {{"allow", "GET, OPTIONS"}}},
      {"GET", "/api/nothing", {}, 405, "", {{"allow", "OPTIONS"}}},
      {"OPTIONS", "/api/user/info", {"Origin: https://example.test"}, 204, "",
       {{"access-control-allow-origin", "*"}, {"access-control-max-age", "86400"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.path);
    Reply r = client.Do(c.method, Url(c.path), c.headers);
    ASSERT_EQ(r.rc, CURLE_OK) << curl_easy_strerror(r.rc);
    EXPECT_EQ(r.status, c.status);
    // An empty expected body means that the body is not compared.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    for (const auto& [k, v] : c.want_headers) {
      // A header that did not arrive reads as "", so it shows up as a mismatch here.
      EXPECT_EQ(r.headers[k], v) << k;
    }
    // Keep-alive holds over TLS: only the first request opened a connection.
    EXPECT_EQ(r.connects, i == 0 ? 1 : 0);
  }
}

TEST_F(TlsService, LargeStaticFileArrivesWholeOverTlsOnAKeptConnection) {
  // Larger than the piece the server reads a file in, and not a multiple of it.
  std::string data(2 * 1024 * 1024 + 777, '\0');
  // The i / 4096 term shifts the pattern from block to block, so a piece that is repeated, lost or
  // out of place changes the comparison. Byte 1 is 13; byte 4096 is (53248 + 1) % 253 = 119.
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 13 + i / 4096) % 253);
  }
  const std::string name = "tls-" + std::to_string(getpid()) + ".bin";
  // The server runs inside this process, so the relative path means the same directory to it as to
  // the test.
  fs::create_directories("asserts/qrcode");
  std::ofstream("asserts/qrcode/" + name, std::ios::binary) << data;
  // Deletes the file on every way out of the test, including the early return of a failed ASSERT.
  struct Remove {
    std::string path;
    ~Remove() { fs::remove(path); }
  } remove{"asserts/qrcode/" + name};
  Client client(certs_->ca.string());
  // Both ends of a byte range are included, so 65000-1500000 is 1435001 bytes, hence the + 1. The
  // form -100000 asks for the last 100000 bytes, which here start at 2097929 - 100000 = 1997929.
  struct Case {
    std::vector<std::string> headers;
    long status;
    size_t start, length;
  } cases[] = {
      {{}, 200, 0, data.size()},
      {{"Range: bytes=65000-1500000"}, 206, 65000, 1500000 - 65000 + 1},
      {{"Range: bytes=-100000"}, 206, data.size() - 100000, 100000},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Reply r = client.Do("GET", Url("/asserts/qrcode/" + name), c.headers);
    ASSERT_EQ(r.rc, CURLE_OK) << curl_easy_strerror(r.rc);
    EXPECT_EQ(r.status, c.status);
    // A plain truth check, because EXPECT_EQ would print megabytes of binary data on a mismatch.
    EXPECT_TRUE(r.body == data.substr(c.start, c.length)) << "body of " << r.body.size() << " bytes differs";
    EXPECT_EQ(r.connects, i == 0 ? 1 : 0);
  }
}

TEST_F(TlsService, PlainHttpOnTheTlsPortIsClosedWithoutAReply) {
  // A client that connects and says nothing must not hold up the others.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The same address serves both raw sockets below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server_->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // Plain HTTP: the handshake fails and the connection closes; no HTTP
  // reply (in the clear) ever comes back.
  int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(plain, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // If the server never closes, recv gives up after 15 seconds with an error other than
  // ECONNRESET, and the test fails instead of hanging.
  timeval tv{.tv_sec = 15, .tv_usec = 0};
  ::setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const std::string req = "GET /api/user/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Without MSG_NOSIGNAL, writing to a connection that the server has already closed would end the
  // test process with SIGPIPE.
  ASSERT_EQ(::send(plain, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::recv(plain, buf, sizeof(buf), 0)) > 0) {
    got.append(buf, static_cast<size_t>(n));
  }
  // An orderly close gives 0; a close while the server still had unread bytes may arrive as a
  // reset. Both count as closed.
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "read ended with errno " << errno << " (not closed by the server)";
  // Some bytes may come back, such as a TLS alert; what must not come is an HTTP reply.
  EXPECT_EQ(got.find("HTTP/"), std::string::npos) << got;
  ::close(plain);

  Client curl_plain("");
  Reply r = curl_plain.Do("GET", Url("/api/user/info", "http"));
  // Which error curl gives depends on how the close arrives: no data at all, or a failed read
  // after a reset.
  EXPECT_TRUE(r.rc == CURLE_GOT_NOTHING || r.rc == CURLE_RECV_ERROR) << curl_easy_strerror(r.rc);
  EXPECT_EQ(r.status, 0);

  // Meanwhile TLS clients are served, the silent one still connected.
  Client client(certs_->ca.string());
  Reply ok = client.Do("GET", Url("/api/user/info"), {"Authorization: Bearer " + app_->TokenFor(987654)});
  ASSERT_EQ(ok.rc, CURLE_OK) << curl_easy_strerror(ok.rc);
  EXPECT_EQ(ok.body, kNoRow);
  ::close(silent);
}

TEST_F(TlsService, VerboseLineShowsTheRequestButNeverTheToken) {
  Client client(certs_->ca.string());
  const std::string token = app_->TokenFor(424242);
  // The probe value in the query singles out this request in a log shared with the suite's other
  // tests. Each credential header has a value of its own, so a leak can be traced to its header.
  Reply r = client.Do("GET", Url("/api/user/info?probe=verbose1"),
                      {"Authorization: Bearer " + token, "X-Probe: seen-in-log", "Cookie: sid=cookie-secret",
                       "token: token-secret", "X-Api-Key: api-key-secret", "X-Auth-Token: auth-token-secret"});
  ASSERT_EQ(r.rc, CURLE_OK) << curl_easy_strerror(r.rc);
  ASSERT_EQ(r.body, kNoRow);

  // Two lines: the verbose one and the plain access line.
  auto lines = AwaitInfoLines("GET /api/user/info?probe=verbose1", 2);
  // Waiting stops at two or more lines, so the exact count is asserted here.
  ASSERT_EQ(lines.size(), 2u) << LogText();
  // Only the verbose line contains the request headers, and the order of the two lines does not
  // matter.
  auto verbose = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("request headers:") != std::string::npos; });
  ASSERT_NE(verbose, lines.end()) << LogText();
  const std::string& line = *verbose;
  EXPECT_NE(line.find("[HTTP] 200 - GET /api/user/info?probe=verbose1"), std::string::npos) << line;
  EXPECT_NE(line.find("X-Probe: seen-in-log"), std::string::npos) << line;
  EXPECT_NE(line.find("Authorization: [redacted]"), std::string::npos) << line;
  EXPECT_NE(line.find("Cookie: [redacted]"), std::string::npos) << line;
  // The reply body appears by its size only.
  EXPECT_NE(line.find("reply body: " + std::to_string(r.body.size()) + " bytes"), std::string::npos) << line;

  // No line anywhere carries the token or any part of it.
  const std::string all = LogText();
  // The part of a JWT after its last dot is the signature. Searching for it alone also catches a
  // line that shows the token cut short.
  const std::string signature = token.substr(token.rfind('.') + 1);
  // These searches mean something only because this request's two lines were already seen in the
  // file; before that, they could pass on a log not yet written.
  EXPECT_EQ(all.find(token), std::string::npos);
  EXPECT_EQ(all.find(signature), std::string::npos);
  for (const char* secret : {"cookie-secret", "token-secret", "api-key-secret", "auth-token-secret"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

// The metrics listener's text as name{labels} -> value.
std::map<std::string, double> Scrape(int port) {
  // The metrics listener speaks plain HTTP even though the service port uses TLS.
  auto r = testsupport::HttpDo("GET", "http://127.0.0.1:" + std::to_string(port) + "/metrics");
  EXPECT_EQ(r.status, 200) << r.error;
  std::map<std::string, double> out;
  // Group 1 is the name with its labels and group 3 the value: the line up{a="b"} 3 gives the key
  // up{a="b"} and 3. Comment lines start with # and do not match, nor do names that contain
  // digits.
  static const std::regex kLine(R"(^([a-z_]+(\{[^}]*\})?) ([0-9.eE+-]+)$)");
  std::istringstream in(r.body);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      out[m[1]] = std::stod(m[3]);
    }
  }
  return out;
}

TEST_F(TlsService, MetricsCarryTheSqlStatementDurations) {
  ASSERT_GT(server_->MetricsPort(), 0);
  // The counters also hold what earlier tests did, so the test compares the difference between two
  // scrapes.
  auto before = Scrape(server_->MetricsPort());
  Client client(certs_->ca.string());
  const int kRequests = 3;
  for (int i = 0; i < kRequests; ++i) {
    Reply r = client.Do("GET", Url("/api/user/info"), {"Authorization: Bearer " + app_->TokenFor(987654)});
    ASSERT_EQ(r.body, kNoRow);
  }
  auto after = Scrape(server_->MetricsPort());

  const std::string h = "sql_client_requests_duration_ms";
  ASSERT_TRUE(after.contains(h + "_count")) << "no SQL histogram";
  // Each request ran at least its user lookup.
  EXPECT_GE(after[h + "_count"] - before[h + "_count"], kRequests);
  EXPECT_GT(after[h + "_sum"], 0);
  // Buckets cumulate up to +Inf, which is the count.
  double last = 0;
  // Each bucket counts all durations up to its bound, so the numbers may stay level or rise, never
  // fall: 2, 3, 3 passes and 3, 2 does not.
  for (const char* le : {"5", "10", "25", "50", "100", "250", "500", "1000", "+Inf"}) {
    std::string key = h + "_bucket{le=\"" + le + "\"}";
    ASSERT_TRUE(after.contains(key)) << key;
    EXPECT_GE(after[key], last) << key;
    last = after[key];
  }
  EXPECT_EQ(last, after[h + "_count"]);
  // The server's own request metrics are still there, for the TLS requests.
  EXPECT_GE(after["http_server_requests_code_total{method=\"GET\",path=\"/api/user/info\",code=\"200\"}"],
            kRequests);
}

// ---- Certificate files that do not load ---------------------------------------

TEST_F(TlsService, CertificateFilesThatDoNotLoadStopTheStart) {
  const std::string missing = (certs_->dir / "missing.pem").string();
  struct Case {
    std::string cert, key, error;
  };
  // Each expected error is the start of the message and names the file concerned; the text after
  // the last colon is left open. A key that does not match the certificate is reported as a key
  // that fails to load.
  const std::vector<Case> cases = {
      {missing, certs_->key.string(), "tls: load certificate " + missing + ": "},
      {certs_->cert.string(), missing, "tls: load key " + missing + ": "},
      {certs_->cert.string(), certs_->other_key.string(), "tls: load key " + certs_->other_key.string() + ": "},
      {certs_->cert.string(), "", "tls: CertFile and KeyFile must be set together"},
      {"", certs_->key.string(), "tls: CertFile and KeyFile must be set together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert + " / " + c.key);
    config::Config conf = app_->Config();
    // A port chosen beforehand, so that the test can check afterwards that nothing listens on it.
    conf.Port = testsupport::FreePort();
    conf.CertFile = c.cert;
    conf.KeyFile = c.key;
    platform::http::Server s(handler::ServerConfOf(conf), handler::ServerOptionsOf());
    ASSERT_FALSE(handler::Mount(s, app_->Svc()));
    // Building the server and mounting the routes raise no error with bad files; the refusal comes
    // from the start.
    platform::Error err = s.StartAsync();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().substr(0, c.error.size()), c.error) << err.message();
    // Here the timeout is the expected result. StartAsync has already returned, so a short wait is
    // enough.
    EXPECT_FALSE(testsupport::WaitForPort(static_cast<int>(conf.Port), std::chrono::milliseconds(200)));
  }
}

// The binary itself: a missing certificate ends start-up with status 1 and
// the reason on standard error.
TEST_F(TlsService, ServiceRefusesToStartWithoutItsCertificate) {
  // Lies inside the certificate directory, so it goes away with it at the end of the suite.
  const fs::path dir = certs_->dir / "startup";
  fs::create_directories(dir);
  const std::string missing = (dir / "missing.pem").string();
  const int port = testsupport::FreePort();
  // Database, Redis and the ERP address are the running test ones and the key file exists, which
  // leaves the missing certificate as the intended reason to stop.
  std::ofstream(dir / "app.yaml") << "Name: tls-startup\nPort: " << port << "\nCertFile: " << missing
                                  << "\nKeyFile: " << certs_->key.string()
                                  << "\nDataSource: " << app_->Config().DataSource
                                  << "\nTable: t\nTransform:\n  Endpoints: [127.0.0.1:" << app_->ErpPort()
                                  << "]\nCache:\n  - Host: " << app_->RedisAddr()
                                  << "\nWeixin: {Appid: a, Secret: s}\n"
                                     "JwtAuth: {AccessSecret: startup-secret, AccessExpire: 60}\n";
  int status = 0;
  // timeout ends a service that starts after all and reports 124 instead of 1, so the test fails
  // rather than hangs. Otherwise it passes on the program's own exit status.
  std::string out = testsupport::Shell("cd '" + dir.string() + "' && timeout 60 '" +
                                           testsupport::BuildPath("vorlix-api") + "' -f app.yaml 2>&1",
                                       &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("tls: load certificate " + missing + ": "), std::string::npos) << out;
}

}  // namespace
