#include "internal/utils/http_request.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/base/call_deadline.h"
#include "platform/base/gzip.h"
#include "platform/base/random.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace utils {

namespace {

using Clock = std::chrono::steady_clock;
using platform::Error;
using platform::Fail;
using platform::Result;

// Names the request builder in its standard-error lines.
constexpr std::string_view kLogPrefix = "httprequest:";

void LogStderr(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + std::string(kLogPrefix) + " " + platform::log::EscapeText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// System error texts in lower case, as errors are written here.
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  for (char& c : s) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// Must run before the first libcurl handle is made. The once flag lets several threads arrive here
// together and still initialise the library one time.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as the method is named in error texts.
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(out[i]))
                                      : std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// Removes every trace of the URL's query from a cause text.
std::string Scrub(std::string cause, std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) {
    return cause;
  }
  std::string_view query = url.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) {
    query = query.substr(0, h);
  }
  if (query.empty()) {
    return cause;
  }
  for (size_t pos; (pos = cause.find(query)) != std::string::npos;) {
    cause.erase(pos, query.size());
  }
  return cause;
}

Error RequestError(std::string_view method, std::string_view url, std::string cause) {
  return Error(MethodTitle(method) + " \"" + RedactURL(url) + "\": " + Scrub(std::move(cause), url));
}

// Parses an absolute http(s) URL; the error names no part of the query.
Result<boost::urls::url> ParseURL(std::string_view raw) {
  // This grammar also admits relative references such as "/a/b", which is why RoundTrip checks
  // scheme and host separately.
  auto r = boost::urls::parse_uri_reference(raw);
  if (!r) {
    return Fail("parse \"" + RedactURL(raw) + "\": " + r.error().message());
  }
  // The parse result is a view into raw; the copy into a url owns its text and can outlive the
  // argument.
  return boost::urls::url(*r);
}

// The key must already be in the form CanonicalHeaderKey produces, because the lookup does not
// convert it. A key that is present with no values counts as absent.
bool HasHeader(const HTTPHeader& h, const std::string& canonical) {
  auto it = h.find(canonical);
  return it != h.end() && !it->second.empty();
}

std::string FirstHeader(const HTTPHeader& h, const std::string& canonical) {
  auto it = h.find(canonical);
  return it == h.end() || it->second.empty() ? std::string() : it->second.front();
}

// Makes a name fit inside the double quotes of a Content-Disposition header: a"b becomes a\"b.
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Streams a multipart body: the file parts (a file that cannot be opened is
// logged and left out), then the plain fields, then the closing boundary.
class MultipartReader {
 public:
  MultipartReader(std::string boundary, std::vector<std::pair<std::string, std::string>> files,
                  std::vector<std::pair<std::string, std::string>> fields)
      : boundary_(std::move(boundary)), files_(std::move(files)), fields_(std::move(fields)) {}
  // The reader owns an open FILE*, so a copy would close the same file twice.
  MultipartReader(const MultipartReader&) = delete;
  ~MultipartReader() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }

  // Fills the buffer as far as the body allows, joining queued text and file content across piece
  // boundaries. With a non-zero len it returns 0 only at the end of the body, which matters
  // because libcurl takes 0 as the end of the upload.
  size_t Read(char* buf, size_t len) {
    size_t n = 0;
    while (n < len) {
      // Queued text goes out before the open file, because Next queues a part's headers at the
      // same moment as it opens the file they describe.
      if (pos_ < pending_.size()) {
        size_t k = std::min(len - n, pending_.size() - pos_);
        std::memcpy(buf + n, pending_.data() + pos_, k);
        pos_ += k;
        n += k;
        continue;
      }
      if (file_ != nullptr) {
        size_t k = std::fread(buf + n, 1, len - n, file_);
        n += k;
        // Nothing more came from the file, either at its end or on a read error. An error is
        // logged and the body goes on with the next part, so that part ends short while the
        // transfer continues.
        if (k == 0) {
          if (std::ferror(file_)) {
            LogStderr("copy " + current_path_ + ": " + ErrnoText(errno));
          }
          std::fclose(file_);
          file_ = nullptr;
        }
        continue;
      }
      if (!Next()) {
        break;
      }
    }
    return n;
  }

 private:
  // The CRLF before a boundary belongs to the delimiter and ends the preceding part, so the very
  // first boundary goes without it. The flag changes only when a part is really started, so a
  // skipped file does not disturb this.
  std::string PartStart() {
    std::string s = first_ ? "--" : "\r\n--";
    first_ = false;
    return s + boundary_ + "\r\n";
  }

  // Queues the next piece; false at the end.
  bool Next() {
    pending_.clear();
    pos_ = 0;
    while (next_file_ < files_.size()) {
      const auto& [field, path] = files_[next_file_++];
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) {
        LogStderr("open " + path + ": " + ErrnoText(errno));
        // No headers have been queued yet at this point, so a file that fails to open leaves no
        // empty part behind.
        continue;
      }
      file_ = f;
      current_path_ = path;
      pending_ = PartStart() + "Content-Disposition: form-data; name=\"" + EscapeQuotes(field) +
                 "\"; filename=\"" + EscapeQuotes(path) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
      return true;
    }
    if (next_field_ < fields_.size()) {
      const auto& [key, value] = fields_[next_field_++];
      pending_ = PartStart() + "Content-Disposition: form-data; name=\"" + EscapeQuotes(key) + "\"\r\n\r\n" + value;
      return true;
    }
    if (!closed_) {
      closed_ = true;
      // With no part written at all the body is just "--" + boundary + "--" and a line end.
      pending_ = (first_ ? "--" : "\r\n--") + boundary_ + "--\r\n";
      return true;
    }
    return false;
  }

  std::string boundary_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::pair<std::string, std::string>> fields_;
  size_t next_file_ = 0;
  size_t next_field_ = 0;
  bool first_ = true;
  bool closed_ = false;
  // Text waiting to be sent, with pos_ marking how much of it Read has already copied. Next may
  // replace it only once it is used up.
  std::string pending_;
  size_t pos_ = 0;
  FILE* file_ = nullptr;
  std::string current_path_;
};

}  // namespace

// A CheckRedirect policy returns this value to stop following and receive the redirect reply
// itself as a success.
const Error ErrUseLastResponse = Error::Sentinel("net/http: use last response");

std::string RedactURL(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

// Upper-cases the first letter and each letter after a hyphen and lowers the rest: "content-TYPE"
// becomes "Content-Type". A key with a character not allowed in header names, such as a space,
// comes back unchanged. Setters and the reply parser both use it, so lookups can rely on one
// spelling.
std::string CanonicalHeaderKey(std::string_view key) {
  static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && kTokenExtra.find(c) == std::string_view::npos) {
      return std::string(key);
    }
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Form encoding: a space becomes '+', and other bytes outside the unreserved set become %XX, byte
// by byte. "a b/c" gives "a+b%2Fc".
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

DialFunc TimeoutDialer(std::chrono::milliseconds connect, std::chrono::milliseconds read_write) {
  return [connect, read_write](const sockaddr* addr, socklen_t len, int family, int socktype,
                               int protocol) -> Result<Conn> {
    char host[NI_MAXHOST] = "?";
    char serv[NI_MAXSERV] = "?";
    getnameinfo(addr, len, host, sizeof(host), serv, sizeof(serv), NI_NUMERICHOST | NI_NUMERICSERV);
    std::string where = std::string(family == AF_INET6 ? "[" : "") + host + (family == AF_INET6 ? "]" : "") + ":" + serv;
    auto fail = [&](std::string why) { return Fail("dial tcp " + where + ": " + why); };

    int fd = ::socket(family, socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0) {
      return fail("socket: " + ErrnoText(errno));
    }
    if (::connect(fd, addr, len) != 0) {
      if (errno != EINPROGRESS) {
        int e = errno;
        ::close(fd);
        return fail("connect: " + ErrnoText(e));
      }
      // The connect limit, or less when the request this thread works for
      // ends sooner.
      auto end = platform::CallEnd(connect);
      pollfd p{fd, POLLOUT, 0};
      int rc;
      do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        ::close(fd);
        auto call = platform::CallDeadline();
        return fail(call && end == *call ? "context deadline exceeded" : "i/o timeout");
      }
      int soerr = 0;
      socklen_t sl = sizeof(soerr);
      if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0 || soerr != 0) {
        int e = rc < 0 ? errno : (soerr != 0 ? soerr : errno);
        ::close(fd);
        return fail("connect: " + ErrnoText(e));
      }
    }
    return Conn{fd, Clock::now() + read_write};
  };
}

// The in-memory cookie jar: libcurl's cookie engine shared by every request
// that enables cookies.
class CookieJar {
 public:
  CookieJar() {
    share_ = curl_share_init();
    // libcurl does no locking of its own on a share, so these callbacks are what lets transfers on
    // different threads use the same cookies.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  CURLSH* share() const { return share_; }

 private:
  // The requested access mode is ignored, so readers lock each other out as well. The kind of data
  // picks the mutex, keeping different kinds independent.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieJar*>(self)->mu_[data % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieJar*>(self)->mu_[data % kLocks].unlock();
  }
  static constexpr int kLocks = 8;
  CURLSH* share_;
  std::mutex mu_[kLocks];
};

namespace {

std::mutex setting_mutex;
CookieJar* default_cookie_jar = nullptr;  // lives as long as the process

CookieJar* CreateDefaultCookie() {
  std::lock_guard lock(setting_mutex);
  if (default_cookie_jar == nullptr) {
    // Has to come before the constructor, which already calls into libcurl.
    GlobalInit();
    default_cookie_jar = new CookieJar();
  }
  return default_cookie_jar;
}

// Per-transfer state shared with the libcurl callbacks.
struct Transfer {
  // Called by OnOpenSocket for each address libcurl tries, so the fields below can be set by more
  // than one attempt within a transfer.
  DialFunc dial;
  std::string dial_error;
  std::optional<Clock::time_point> deadline;
  HTTPResponse resp;
  bool headers_done = false;
  BodyReader reader;
  const std::string* body = nullptr;
};

// Returning the full byte count tells libcurl the data was taken; any other count would abort the
// transfer.
size_t OnWrite(char* data, size_t size, size_t n, void* p) {
  static_cast<Transfer*>(p)->resp.Body.append(data, size * n);
  return size * n;
}

// Gets one header line per call. A status line starts the reply afresh, which drops the headers of
// an interim answer: after "HTTP/1.1 100 Continue" and then "HTTP/1.1 200 OK" only those of the
// 200 remain.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    t->resp.Header.clear();
    t->headers_done = false;
    auto sp = line.find(' ');
    // The three characters after the first space are the code: "HTTP/1.1 404 Not Found" gives 404.
    // A status line without a space gives 0.
    t->resp.StatusCode = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    // The blank line ending a 1xx answer is not the end of the real headers, so it does not count.
    if (t->resp.StatusCode >= 200) {
      t->headers_done = true;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    t->resp.Header[CanonicalHeaderKey(line.substr(0, colon))].emplace_back(value);
  }
  return size * n;
}

size_t OnRead(char* buf, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  return t->reader ? t->reader(buf, size * n) : 0;
}

// Runs inside curl_multi_perform and blocks there while dialling. On failure the reason is stored,
// because libcurl learns only that no socket was made; RoundTrip puts the stored text into the
// error.
curl_socket_t OnOpenSocket(void* p, curlsocktype, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(p);
  auto conn = t->dial(&a->addr, a->addrlen, a->family, a->socktype, a->protocol);
  if (!conn) {
    t->dial_error = conn.error().message();
    return CURL_SOCKET_BAD;
  }
  // The earliest deadline wins when several connections are opened.
  if (conn->deadline && (!t->deadline || *conn->deadline < *t->deadline)) {
    t->deadline = conn->deadline;
  }
  return conn->fd;
}

// The dialer has already connected the socket; this answer keeps libcurl from calling connect on
// it again.
int OnSockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HTTPResponse> StandardTransport::RoundTrip(const OutgoingRequest& req, CookieJar* jar) {
  GlobalInit();
  const std::string& method = req.method;
  auto parsed = ParseURL(req.url);
  if (!parsed) {
    return Fail(RequestError(method, req.url, parsed.error().message()));
  }
  std::string scheme(parsed->scheme());
  if (scheme != "http" && scheme != "https") {
    return Fail(RequestError(method, req.url, "unsupported protocol scheme \"" + scheme + "\""));
  }
  if (parsed->host().empty()) {
    return Fail(RequestError(method, req.url, "no Host in request URL"));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return Fail(RequestError(method, req.url, "cannot make a client"));
  }
  CURL* e = easy.get();
  // The request this thread works for bounds the whole exchange, next to
  // the connection's own deadline.
  const auto call_deadline = platform::CallDeadline();
  if (call_deadline && Clock::now() >= *call_deadline) {
    return Fail(RequestError(method, req.url, "context deadline exceeded"));
  }
  Transfer t;
  t.deadline = call_deadline;
  t.dial = Dial ? Dial : TimeoutDialer(std::chrono::seconds(60), std::chrono::seconds(60));
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &OnSockopt);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (TLSClientConfig) {
    const TLSConfig& tls = *TLSClientConfig;
    if (!tls.CAFile.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, tls.CAFile.c_str());
    }
    if (!tls.CAPath.empty()) {
      curl_easy_setopt(e, CURLOPT_CAPATH, tls.CAPath.c_str());
    }
    if (!tls.CertFile.empty()) {
      curl_easy_setopt(e, CURLOPT_SSLCERT, tls.CertFile.c_str());
    }
    if (!tls.KeyFile.empty()) {
      curl_easy_setopt(e, CURLOPT_SSLKEY, tls.KeyFile.c_str());
    }
  }
  // An empty proxy also keeps libcurl from reading the environment's.
  std::string proxy;
  if (Proxy) {
    auto p = Proxy(req);
    if (!p) {
      return Fail(RequestError(method, req.url, "proxyconnect: " + p.error().message()));
    }
    proxy = *p;
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  if (jar != nullptr) {
    curl_easy_setopt(e, CURLOPT_SHARE, jar->share());
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }

  // Headers exactly as given: libcurl's own defaults are switched off.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [key, values] : req.header) {
    for (const auto& v : values) {
      add(v.empty() ? key + ";" : key + ": " + v);
    }
  }
  for (const char* k : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(req.header, k)) {
      add(std::string(k) + ":");
    }
  }
  bool ask_gzip = !HasHeader(req.header, "Accept-Encoding") && method != "HEAD";
  if (ask_gzip) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  }

  if (method == "GET" && !req.has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    bool sends_body = req.has_body || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (req.stream) {
        t.reader = req.stream();
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        if (!HasHeader(req.header, "Transfer-Encoding")) {
          add("Transfer-Encoding: chunked");
        }
      } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      }
    }
    if (method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  // The deadline is enforced here; libcurl's own limits are only a backstop.
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, e);
  bool timed_out = false;
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi, &running);
    if (running == 0) {
      break;
    }
    int wait_ms = 1000;
    if (t.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  CURLcode code = CURLE_OK;
  if (!timed_out) {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        code = m->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi, e);
  curl_multi_cleanup(multi);

  std::string cause;
  if (timed_out) {
    cause = call_deadline && t.deadline == call_deadline ? "context deadline exceeded" : "i/o timeout";
  } else if (code != CURLE_OK) {
    if (!t.dial_error.empty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT)) {
      cause = t.dial_error;
    } else {
      cause = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
    }
  }
  if (!cause.empty() && !(t.headers_done && t.resp.StatusCode >= 200)) {
    return Fail(RequestError(method, req.url, cause));
  }
  HTTPResponse resp = std::move(t.resp);
  resp.HasBody = true;
  if (!cause.empty()) {
    resp.BodyError = Error(Scrub(cause, req.url));
  }
  if (ask_gzip && FirstHeader(resp.Header, "Content-Encoding") == "gzip") {
    resp.Header.erase("Content-Encoding");
    resp.Header.erase("Content-Length");
    resp.Uncompressed = true;
  }
  return resp;
}

namespace {

const HTTPSettings kDefaultSetting{};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

const HTTPSettings& DefaultSetting() { return kDefaultSetting; }

// A URL that does not parse is logged and kept rather than thrown. DoRequestStep parses url_ again
// and returns the failure when the request is sent.
HTTPRequest::HTTPRequest(std::string raw_url, std::string method) : url_(std::move(raw_url)) {
  req_.method = std::move(method);
  setting_ = kDefaultSetting;
  auto parsed = ParseURL(url_);
  if (!parsed) {
    url_error_ = parsed.error();
    LogStderr(parsed.error().message());
  } else {
    req_.url = url_;
  }
}

HTTPRequest NewRequest(std::string raw_url, std::string method) {
  return HTTPRequest(std::move(raw_url), std::move(method));
}
HTTPRequest Get(std::string url) { return HTTPRequest(std::move(url), "GET"); }
HTTPRequest Post(std::string url) { return HTTPRequest(std::move(url), "POST"); }

// Adds to the values of the key, so a repeated key is sent repeatedly, unlike Header and PostFile,
// which replace.
HTTPRequest& HTTPRequest::Param(std::string_view key, std::string_view value) {
  params_[std::string(key)].emplace_back(value);
  return *this;
}

HTTPRequest& HTTPRequest::Header(std::string_view key, std::string_view value) {
  req_.header[CanonicalHeaderKey(key)] = {std::string(value)};
  return *this;
}

HTTPRequest& HTTPRequest::PostFile(std::string_view field, std::string_view path) {
  files_[std::string(field)] = std::string(path);
  return *this;
}

HTTPRequest& HTTPRequest::Body(std::string_view data) {
  req_.body.assign(data);
  req_.has_body = true;
  // A body is either text or a stream; clearing the stream makes this call win over an earlier
  // multipart setup.
  req_.stream = nullptr;
  req_.content_length = static_cast<long long>(data.size());
  return *this;
}

HTTPRequest& HTTPRequest::Body(std::span<const unsigned char> data) {
  return Body(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Error HTTPRequest::JSONBody(const boost::json::value& v) {
  // A body that is already set stays, and the call reports success without encoding v.
  if (req_.has_body) {
    return {};
  }
  std::string text;
  try {
    text = platform::json::Encode(v);
  } catch (const std::exception& ex) {
    return Error(std::string("json: ") + ex.what());
  }
  Body(text);
  Header("Content-Type", "application/json");
  return {};
}

void HTTPRequest::SetMultipart() {
  std::string boundary = platform::RandomHex(30);
  std::vector<std::pair<std::string, std::string>> files(files_.begin(), files_.end());
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [k, vs] : params_) {
    for (const auto& v : vs) {
      fields.emplace_back(k, v);
    }
  }
  req_.stream = [boundary, files, fields]() -> BodyReader {
    auto r = std::make_shared<MultipartReader>(boundary, files, fields);
    return [r](char* buf, size_t len) { return r->Read(buf, len); };
  };
  req_.has_body = true;
  req_.content_length = -1;
  req_.body.clear();
  Header("Content-Type", "multipart/form-data; boundary=" + boundary);
}

// Chooses where the parameters go: a GET carries them in the URL, the four methods below in the
// body. Files take precedence and turn the body into multipart, with the parameters as plain
// fields. If a body was set beforehand, those methods leave it untouched and the parameters are
// not added.
void HTTPRequest::BuildURL(const std::string& encoded) {
  const std::string& m = req_.method;
  if (m == "GET" && !encoded.empty()) {
    url_ += (url_.find('?') != std::string::npos ? "&" : "?") + encoded;
    return;
  }
  if ((m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") && !req_.has_body) {
    if (!files_.empty()) {
      SetMultipart();
      return;
    }
    if (!encoded.empty()) {
      Header("Content-Type", "application/x-www-form-urlencoded");
      Body(encoded);
    }
  }
}

std::string HTTPRequest::Dump() const {
  auto parsed = ParseURL(req_.url);
  std::string target = "/";
  std::string host;
  if (parsed) {
    target = std::string(parsed->encoded_path());
    if (target.empty()) {
      target = "/";
    }
    if (parsed->has_query()) {
      target += "?" + std::string(parsed->encoded_query());
    }
    host = std::string(parsed->encoded_host_and_port());
  }
  std::string out = req_.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [k, vs] : req_.header) {
    for (const auto& v : vs) {
      out += k + ": " + v + "\r\n";
    }
  }
  if (req_.stream) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (req_.has_body) {
    out += "Content-Length: " + std::to_string(req_.body.size()) + "\r\n";
  }
  out += "\r\n";
  if (setting_.DumpBody) {
    if (req_.stream) {
      // A separate reader is used up here, so the one sent later still starts at the first byte.
      // The files are therefore read once more for the dump.
      BodyReader r = req_.stream();
      char buf[8192];
      for (size_t n; (n = r(buf, sizeof(buf))) > 0;) {
        out.append(buf, n);
      }
    } else {
      out += req_.body;
    }
  }
  return out;
}

Result<HTTPResponse> DoRequestStep(const platform::Context&, HTTPRequest& r) {
  // Parameters in key order; BuildURL puts them in the query of a GET and in
  // the form body of a request that has no body of its own.
  std::string encoded;
  for (const auto& [k, vs] : r.params_) {
    for (const auto& v : vs) {
      encoded += QueryEscape(k) + "=" + QueryEscape(v) + "&";
    }
  }
  if (!encoded.empty()) {
    encoded.pop_back();
  }
  r.BuildURL(encoded);
  auto parsed = ParseURL(r.url_);
  if (!parsed) {
    return Fail(RequestError(r.req_.method, r.url_, parsed.error().message()));
  }
  r.req_.url = r.url_;

  // Without a transport the request gets a standard one from the settings; a
  // standard one given is copied before the settings fill its gaps, since
  // the caller's object is shared.
  const HTTPSettings& s = r.setting_;
  std::shared_ptr<RoundTripper> transport = s.Transport;
  if (!transport) {
    auto t = std::make_shared<StandardTransport>();
    t->TLSClientConfig = s.TLSClientConfig;
    t->Proxy = s.Proxy;
    t->Dial = TimeoutDialer(s.ConnectTimeout, s.ReadWriteTimeout);
    transport = t;
  } else if (auto* std_t = dynamic_cast<StandardTransport*>(transport.get())) {
    auto t = std::make_shared<StandardTransport>(*std_t);
    if (!t->TLSClientConfig) {
      t->TLSClientConfig = s.TLSClientConfig;
    }
    if (!t->Proxy) {
      t->Proxy = s.Proxy;
    }
    if (!t->Dial) {
      t->Dial = TimeoutDialer(s.ConnectTimeout, s.ReadWriteTimeout);
    }
    transport = t;
  }
  // One process-wide jar, so that cookies carry over between requests.
  CookieJar* jar = s.EnableCookie ? CreateDefaultCookie() : nullptr;
  // A User-Agent set on the request wins over the settings' one.
  if (!s.UserAgent.empty() && !HasHeader(r.req_.header, "User-Agent")) {
    r.Header("User-Agent", s.UserAgent);
  }
  // Dumped before sending, so that the dump shows the request as built.
  if (s.ShowDebug) {
    r.dump_ = r.Dump();
  }

  // One send: the round trip and the redirects the policy allows.
  auto send = [&]() -> Result<HTTPResponse> {
    OutgoingRequest current = r.req_;
    std::vector<OutgoingRequest> via;
    while (true) {
      auto resp = transport->RoundTrip(current, jar);
      if (!resp || !IsRedirect(resp->StatusCode)) {
        return resp;
      }
      std::string location = FirstHeader(resp->Header, "Location");
      if (location.empty()) {
        return resp;
      }
      auto base = ParseURL(current.url);
      auto ref = boost::urls::parse_uri_reference(location);
      if (!base || !ref) {
        return Fail(RequestError(current.method, current.url, "failed to parse Location header"));
      }
      boost::urls::url target;
      if (!boost::urls::resolve(*base, *ref, target)) {
        return Fail(RequestError(current.method, current.url, "failed to resolve Location header"));
      }
      OutgoingRequest next = current;
      next.url = std::string(target.buffer());
      int st = resp->StatusCode;
      if ((st == 303 && current.method != "HEAD") || ((st == 301 || st == 302) && current.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.has_body = false;
        next.stream = nullptr;
        next.content_length = 0;
        next.header.erase("Content-Type");
        next.header.erase("Content-Length");
      }
      if (target.host() != base->host()) {
        for (const char* k : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
          next.header.erase(k);
        }
      }
      via.push_back(current);
      if (s.CheckRedirect) {
        Error err = s.CheckRedirect(next, via);
        if (err == ErrUseLastResponse) {
          return resp;
        }
        if (err) {
          return Fail(RequestError(next.method, next.url, err.message()));
        }
      } else if (via.size() >= 10) {
        return Fail(RequestError(next.method, next.url, "stopped after 10 redirects"));
      }
      current = std::move(next);
    }
  };

  // Retries repeat the whole send, redirects included, while time is left.
  Result<HTTPResponse> result = Fail("no attempt made");
  for (int i = 0; s.Retries == -1 || i <= s.Retries; ++i) {
    result = send();
    if (result) {
      break;
    }
    if (auto d = platform::CallDeadline(); d && Clock::now() >= *d) {
      break;  // no time left for another attempt
    }
    if (s.RetryDelay.count() > 0) {
      std::this_thread::sleep_for(platform::CallLimit(s.RetryDelay));
    }
  }
  return result;
}

Result<HTTPResponse> HTTPRequest::DoRequest() { return DoRequestWithCtx(platform::Context::Background()); }

Result<HTTPResponse> HTTPRequest::DoRequestWithCtx(const platform::Context& ctx) { return DoRequestStep(ctx, *this); }

Result<HTTPResponse> HTTPRequest::GetResponse() {
  // A non-zero status marks a stored reply. A failed request stores nothing, so the next call
  // sends again.
  if (resp_.StatusCode != 0) {
    return resp_;
  }
  auto r = DoRequest();
  if (!r) {
    return r;
  }
  resp_ = std::move(*r);
  // The caller receives a copy; the stored reply keeps its body for Bytes or ToFile.
  return resp_;
}

Result<std::string> HTTPRequest::Bytes() {
  if (body_read_) {
    return body_;
  }
  auto r = GetResponse();
  if (!r) {
    return Fail(r.error());
  }
  if (!resp_.HasBody) {
    return std::string();
  }
  if (body_consumed_) {
    return Fail("http: read on closed response body");
  }
  body_consumed_ = true;
  Error read_error = resp_.BodyError;
  if (setting_.Gzip && FirstHeader(resp_.Header, "Content-Encoding") == "gzip") {
    auto plain = platform::Gunzip(resp_.Body);
    switch (plain.status) {
      case platform::GunzipStatus::kOk: break;
      case platform::GunzipStatus::kNoDecompressor: return Fail("gzip: cannot start decompressor");
      case platform::GunzipStatus::kBadHeader: return Fail("gzip: invalid header");
      case platform::GunzipStatus::kTruncated: read_error = Error("unexpected EOF"); break;
      case platform::GunzipStatus::kBadData:
      case platform::GunzipStatus::kTooLarge: read_error = Error("gzip: invalid data"); break;
    }
    body_ = std::move(plain.out);
  } else {
    body_ = std::move(resp_.Body);
  }
  resp_.Body.clear();
  body_read_ = true;
  if (read_error) {
    return Fail(read_error);
  }
  return body_;
}

// dest is assigned only after the whole text has parsed, so it keeps its old value on failure.
Error HTTPRequest::ToJSON(boost::json::value& dest) {
  auto b = Bytes();
  if (!b) {
    return b.error();
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*b, ec);
  if (ec) {
    return Error("json: cannot decode reply: " + ec.message());
  }
  dest = std::move(v);
  return {};
}

Error PathExistAndMkdir(const std::string& filename) {
  // A bare name or a file directly under the root has no directory to create.
  auto slash = filename.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return {};
  }
  std::string dir = filename.substr(0, slash);
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    return {};
  }
  if (errno != ENOENT) {
    return Error("stat " + dir + ": " + ErrnoText(errno));
  }
  // Each missing parent in turn, as mkdir -p.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') {
      continue;
    }
    std::string part = dir.substr(0, pos);
    // EEXIST is accepted because upper levels usually exist and another process may create one in
    // the meantime.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      return Error("mkdir " + part + ": " + ErrnoText(errno));
    }
  }
  return {};
}

// Writes the body as the transport delivered it, without the unpacking that Bytes does. Failing to
// make the directory or open the file also uses up the body, so a later Bytes reports it as
// closed.
Error HTTPRequest::ToFile(const std::string& filename) {
  auto r = GetResponse();
  if (!r) {
    return r.error();
  }
  if (auto err = PathExistAndMkdir(filename)) {
    body_consumed_ = true;
    return err;
  }
  int fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    body_consumed_ = true;
    return Error("open " + filename + ": " + ErrnoText(errno));
  }
  if (body_consumed_ || body_read_) {
    ::close(fd);
    return Error("http: read on closed response body");
  }
  body_consumed_ = true;
  const std::string& data = resp_.Body;
  size_t off = 0;
  Error err;
  while (off < data.size()) {
    // write may take fewer bytes than offered, so off advances by what was really written and the
    // rest is offered again.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = Error("write " + filename + ": " + ErrnoText(errno));
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  resp_.Body.clear();
  // A broken transfer is reported after the received part has been written, and a write error
  // takes precedence over it.
  if (!err && resp_.BodyError) {
    err = resp_.BodyError;
  }
  return err;
}

}  // namespace utils
