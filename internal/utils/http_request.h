#pragma once

#include <sys/socket.h>

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

// Outbound HTTP requests over libcurl: one request, one client, one new
// connection. The query of a URL (it carries the WeChat app secret or the
// access token) never appears in an error text or a log line.
//
//   utils::HTTPRequest req = utils::Get(endpoint + "/cgi-bin/token");
//   req.Param("appid", appid).Param("secret", secret);
//   boost::json::value reply;
//   if (auto err = req.ToJSON(reply)) { ... }
namespace utils {

// Header map with canonical keys ("Content-Type"); values in order added.
using HTTPHeader = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type". A key with a byte that cannot be part of
// a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);
// Form encoding of one key or value: letters, digits, "-_.~" stay, a space
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view s);

// Trust and client-identity settings for TLS. The server certificate and its
// host name are always verified.
struct TLSConfig {
  std::string CAFile;    // PEM bundle of trusted roots instead of the system's
  std::string CAPath;    // directory of hashed roots instead of the system's
  std::string CertFile;  // client certificate (PEM)
  std::string KeyFile;   // its private key (PEM)
};

// A connection the dial function made: a connected socket and the deadline
// for every read and write on it.
struct Conn {
  int fd = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};
// Connects to one resolved address; returns the connected socket.
using DialFunc = std::function<platform::Result<Conn>(const sockaddr* addr, socklen_t len,
                                                      int family, int socktype, int protocol)>;
// Connects within `connect` and gives the connection a deadline of the
// moment it was made plus `read_write`.
DialFunc TimeoutDialer(std::chrono::milliseconds connect, std::chrono::milliseconds read_write);

// A body produced while it is sent (multipart uploads): each call of the
// factory gives a fresh reader; the reader fills buf and returns the count,
// 0 at the end.
using BodyReader = std::function<size_t(char* buf, size_t len)>;
using BodyFactory = std::function<BodyReader()>;

// The outgoing request.
struct OutgoingRequest {
  std::string method;
  HTTPHeader header;
  std::string body;
  bool has_body = false;
  long long content_length = 0;  // -1: sent chunked from `stream`
  BodyFactory stream;
  std::string url;  // the parsed, absolute URL
};

// The reply. The body is read by the transport; a transfer that broke off
// after the status and headers arrived keeps what was read and the error.
struct HTTPResponse {
  int StatusCode = 0;  // 0 until the request has been sent
  HTTPHeader Header;
  std::string Body;
  bool HasBody = false;
  platform::Error BodyError;
  bool Uncompressed = false;  // the client asked for gzip and decoded it
};

// The process-wide cookie jar (in memory).
class CookieJar;

// Sends one request and returns its reply; redirects are not followed here.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual platform::Result<HTTPResponse> RoundTrip(const OutgoingRequest& req, CookieJar* jar) = 0;
};

using ProxyFunc = std::function<platform::Result<std::string>(const OutgoingRequest&)>;

// The standard transport over libcurl: a new connection for every round trip,
// environment proxy variables never consulted.
class StandardTransport : public RoundTripper {
 public:
  std::optional<TLSConfig> TLSClientConfig;
  ProxyFunc Proxy;  // none: no proxy
  DialFunc Dial;    // none: the default dialer of 60 s / 60 s
  platform::Result<HTTPResponse> RoundTrip(const OutgoingRequest& req, CookieJar* jar) override;
};

// Redirect policy: called before following a redirect to `next`, with the
// requests made so far (oldest first). A returned ErrUseLastResponse stops
// and returns the redirect reply itself; any other error fails the request.
using RedirectPolicy =
    std::function<platform::Error(const OutgoingRequest& next, const std::vector<OutgoingRequest>& via)>;
extern const platform::Error ErrUseLastResponse;

struct HTTPSettings {
  bool ShowDebug = false;
  std::string UserAgent = "vorlix-httprequest/1.0";
  std::chrono::milliseconds ConnectTimeout{60000};
  std::chrono::milliseconds ReadWriteTimeout{60000};
  std::optional<TLSConfig> TLSClientConfig;
  ProxyFunc Proxy;
  std::shared_ptr<RoundTripper> Transport;
  RedirectPolicy CheckRedirect;
  bool EnableCookie = false;
  bool Gzip = true;
  bool DumpBody = true;
  int Retries = 0;  // 0: one attempt; N: up to N + 1; -1: until one succeeds
  std::chrono::milliseconds RetryDelay{0};
};

// The package defaults, copied into every new request.
const HTTPSettings& DefaultSetting();

class HTTPRequest {
 public:
  HTTPRequest(std::string raw_url, std::string method);

  HTTPRequest& Param(std::string_view key, std::string_view value);
  HTTPRequest& Header(std::string_view key, std::string_view value);
  // Form field name -> path of the file to upload (multipart body).
  HTTPRequest& PostFile(std::string_view field, std::string_view path);
  HTTPRequest& Body(std::string_view data);
  HTTPRequest& Body(std::span<const unsigned char> data);
  // Sets the compact JSON of v (object keys in byte order) as the body, with
  // "Content-Type: application/json", when the request has no body yet.
  platform::Error JSONBody(const boost::json::value& v);
  template <class T>
  platform::Error JSONBody(const T& v) {
    return JSONBody(boost::json::value_from(v));
  }

  HTTPSettings& Setting() { return setting_; }
  HTTPRequest& Setting(HTTPSettings s) {
    setting_ = std::move(s);
    return *this;
  }

  platform::Result<HTTPResponse> DoRequest();
  platform::Result<HTTPResponse> DoRequestWithCtx(const platform::Context& ctx);

  // The reply body, sent once and held for later reads.
  platform::Result<std::string> Bytes();
  // Bytes, then JSON-decodes into dest.
  platform::Error ToJSON(boost::json::value& dest);
  template <class T>
  platform::Error ToJSON(T& dest) {
    boost::json::value v;
    if (auto err = ToJSON(v)) {
      return err;
    }
    auto r = boost::json::try_value_to<T>(v);
    if (!r) {
      return platform::Error("json: cannot decode reply: " + r.error().message());
    }
    dest = std::move(*r);
    return {};
  }
  // Writes the reply body into the file, making missing directories.
  platform::Error ToFile(const std::string& filename);

  const std::string& url() const { return url_; }
  const OutgoingRequest& req() const { return req_; }
  const HTTPResponse& resp() const { return resp_; }
  const std::string& dump() const { return dump_; }

 private:
  friend platform::Result<HTTPResponse> DoRequestStep(const platform::Context&, HTTPRequest&);
  platform::Result<HTTPResponse> GetResponse();
  void BuildURL(const std::string& encoded);
  void SetMultipart();
  std::string Dump() const;

  std::string url_;
  OutgoingRequest req_;
  platform::Error url_error_;
  std::map<std::string, std::vector<std::string>> params_;
  std::map<std::string, std::string> files_;
  HTTPSettings setting_;
  HTTPResponse resp_;
  std::string body_;
  bool body_read_ = false;
  bool body_consumed_ = false;
  std::string dump_;
};

HTTPRequest NewRequest(std::string raw_url, std::string method);
HTTPRequest Get(std::string url);
HTTPRequest Post(std::string url);

// Makes the directory part of filename (before its last "/") with its
// parents when it is missing.
platform::Error PathExistAndMkdir(const std::string& filename);

// The URL without query and fragment, for error texts and log lines.
std::string RedactURL(std::string_view url);

}  // namespace utils
