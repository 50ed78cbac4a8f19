// wechat-standin: a local stand-in for the WeChat server API, for tests and
// local runs. Plain HTTP/1.1 over loopback, one request per connection.
//
// Paths served (the WeChat API's own):
//   GET  /sns/jscode2session?grant_type=authorization_code&js_code=C&secret=S&appid=A
//        -> {"openid":...,"session_key":...} derived from the code (stable per
//           code), or the errcode/errmsg the fixture names for that code.
//   GET  /cgi-bin/token?grant_type=client_credential&appid=A&secret=S
//        -> {"access_token":...,"expires_in":N}, a new token per call.
//   POST /wxa/getwxacodeunlimit?access_token=T  body {"page":...,"scene":...}
//        -> a PNG image (Content-Type image/png), or WeChat's JSON error for
//           an unknown token (40001) or a bad body (47001, 40169).
// Control paths (not part of WeChat):
//   GET  /__requests   every WeChat request so far, one JSON object per line:
//                      {"method","path","query","headers":{lower-case name: value},"body"}
//   POST /__control    JSON object, any of:
//        "fail": "none" | "close" (drop the connection unanswered) |
//                "http500" (status 500 with a JSON body) | "notjson" (status 200, text body)
//        "fail_path": only requests to this path fail (default: every WeChat path)
//        "fail_count": fail this many requests, then stop failing (default: no end)
//        "delay_ms": pause before each WeChat answer
//        "errcode", "errmsg": /cgi-bin/token and /wxa/getwxacodeunlimit answer
//                WeChat's error object with these (errcode 0 ends it)
//        "expires_in": lifetime reported for new tokens
//        "codes": {"<code>": {"openid":..,"session_key":..} | {"errcode":N,"errmsg":..}}
//                added to the fixture
//        "clear_log": true   forget the recorded requests
//        "reset": true       back to the start-up settings, log cleared
//
// Flags:
//   --host ADDR        listen address (default 127.0.0.1)
//   --port N           listen port; 0 picks a free one (default 0)
//   --port-file PATH   write the port chosen into PATH once listening
//   --appid ID         app id that requests must carry (default "wx-standin-appid")
//   --secret S         app secret that requests must carry (default "wx-standin-secret")
//   --expires-in N     token lifetime reported (default 7200)
//   --delay-ms N       pause before each WeChat answer (default 0)
//   --fixture PATH     JSON file {"codes": {...}} as for /__control
// Built-in fixture codes: "invalid-code" -> 40029 "invalid code",
// "used-code" -> 40163 "code been used".
// Prints "wechat-standin listening on HOST:PORT" on standard output when ready.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;

namespace {

// Answers each accepted connection on its own detached thread: the request is read whole, logged,
// matched against the current settings and turned into at most one reply, after which the socket
// is closed. The adjustable behaviour sits in one settings object, which main fills from the flags
// before listening and copies into both the running and the start-up settings. A single mutex
// guards the running settings, the log and the issued tokens, so a reply is built from one
// consistent state. The image path accepts a token only after the token path has issued it.
struct Settings {
  std::string appid = "wx-standin-appid";
  std::string secret = "wx-standin-secret";
  long long expires_in = 7200;
  long long delay_ms = 0;
  // Keyed by js_code. An object with a non-zero integer errcode becomes an error reply; another
  // object is sent back as it stands.
  json::object codes;
  std::string fail = "none";
  std::string fail_path;
  // Negative means no limit, a positive value counts down once per failed request, and 0 means the
  // failures are used up.
  long long fail_count = -1;
  // Non-zero overrides the token and image paths before they check anything else; the
  // jscode2session path does not look at it.
  long long errcode = 0;
  std::string errmsg;
};

// Guards current, request_log and issued_tokens once connection threads run. The path handlers and
// ApplyControl do not lock it themselves, so a caller on a connection thread must already hold it.
std::mutex mu;
// Written once in main before the first thread starts, then only read, as the source for a reset.
Settings initial;
Settings current;
std::vector<std::string> request_log;
// Grows for the life of the process. A reset leaves it alone, and expires_in is only reported, so
// a token once issued stays accepted.
std::set<std::string> issued_tokens;
std::atomic<long long> token_counter{0};

struct Request {
  std::string method;
  // The target as received. path and query are cut from it still percent-encoded; decoding waits
  // until ParseQuery has split the pairs.
  std::string target;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string body;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  bool drop = false;  // close without answering
};

std::string Lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// Value of one hex digit in either case, or -1 for another character, which is how Unescape tells
// a real escape from a stray percent sign.
int Hex(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes form-style text: "a+b%21" becomes "a b!", since 2 * 16 + 1 is 33. An incomplete or
// malformed escape such as "%2" at the end or "%zz" is copied through unchanged.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on '&' and on the first '=' before decoding, so an escaped "%26" or "%3D" stays inside
// its value. "a=1&b" gives a -> "1" and b -> "", and "a=b=c" gives a -> "b=c".
std::multimap<std::string, std::string> ParseQuery(std::string_view q) {
  std::multimap<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace(Unescape(pair.substr(0, eq)), eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) {
      break;
    }
    q.remove_prefix(amp + 1);
  }
  return out;
}

// A missing key and an empty value both give "", so callers cannot tell them apart; "js_code=" is
// therefore reported as a missing code.
std::string QueryValue(const std::multimap<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? "" : it->second;
}

std::string Sha256(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof(md));
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a signed char above 0x7f would shift to a negative index. 0xa5
  // gives indexes 10 and 5, hence "a5".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. 16 bytes need 4 * 6 + 1 = 25; the returned count of 24 leaves the NUL
  // out, and the resize then trims it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string WechatError(long long code, const std::string& msg) {
  return json::serialize(json::object{{"errcode", code}, {"errmsg", msg}});
}

// --- PNG ---------------------------------------------------------------

void PutU32(std::string& s, uint32_t v) {
  // Most significant byte first, the order PNG uses for its integers: 150 is written as 00 00 00
  // 96.
  s += static_cast<char>(v >> 24);
  s += static_cast<char>(v >> 16);
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  // The length field counts the data alone, while the CRC below covers the four type bytes as
  // well, hence the joined string.
  PutU32(png, static_cast<uint32_t>(data.size()));
  std::string td = std::string(type, 4) + data;
  png += td;
  PutU32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
}

// A grey-scale PNG of a code-like pattern derived from the scene.
std::string MakePng(const std::string& scene) {
  constexpr int kModules = 25;
  constexpr int kScale = 6;
  constexpr int kSize = kModules * kScale;
  std::string bits = Sha256("png:" + scene);
  // 25 * 25 modules need 625 bits and one digest gives 256, so the loop runs twice and ends with
  // 768. The result depends on the scene alone, so equal scenes give equal images.
  while (bits.size() * 8 < kModules * kModules) {
    bits += Sha256(bits);
  }
  auto dark = [&](int x, int y) {
    // Draws one 7x7 corner marker: 1 for dark, 0 for light, -1 when the point lies outside it and
    // the hashed pattern applies instead.
    auto finder = [](int fx, int fy) {
      if (fx < 0 || fy < 0 || fx > 6 || fy > 6) {
        return -1;
      }
      // Distance in rings from the centre at (3, 3). Ring 3 is the dark border, ring 2 the light
      // gap, and rings 0 and 1 the dark 3x3 core.
      int d = std::max(std::abs(fx - 3), std::abs(fy - 3));
      return d == 3 || d <= 1 ? 1 : 0;
    };
    // Top left, top right and bottom left corners; the offset kModules - 7 is 18, so a marker
    // covers modules 18 to 24.
    for (auto [ox, oy] : {std::pair{0, 0}, std::pair{kModules - 7, 0}, std::pair{0, kModules - 7}}) {
      int f = finder(x - ox, y - oy);
      if (f >= 0) {
        return f == 1;
      }
    }
    // Modules are numbered row by row and take their bits lowest first: x = 3, y = 1 is module 28,
    // which is bit 4 of byte 3.
    int i = y * kModules + x;
    return ((static_cast<unsigned char>(bits[i / 8]) >> (i % 8)) & 1) != 0;
  };
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < kSize; ++x) {
      // Integer division maps each 6x6 block of pixels to one module; pixels 0 to 5 all read
      // module 0. In grey scale 0 is black and 0xff is white.
      raw += dark(x / kScale, y / kScale) ? '\0' : static_cast<char>(0xff);
    }
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // compress has replaced the upper bound in zlen with the real size. Without this cut the IDAT
  // chunk would carry trailing zero bytes.
  z.resize(zlen);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutU32(ihdr, kSize);
  PutU32(ihdr, kSize);
  ihdr += '\x08';  // bit depth
  ihdr += '\x00';  // grey scale
  // Compression, filter and interlace methods, all zero, which bring the header to its fixed 13
  // bytes.
  ihdr += std::string(3, '\0');
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

// --- WeChat paths ------------------------------------------------------

Reply JsCode2Session(const Request& req, const Settings& s) {
  // The checks run in a fixed order and the first failure decides the answer: a request with both
  // a wrong appid and a wrong secret gets 40013, not 40125. Errors also travel with HTTP status
  // 200, so a client has to look at errcode.
  auto q = ParseQuery(req.query);
  if (QueryValue(q, "appid") != s.appid) {
    return {200, "application/json; charset=utf-8", WechatError(40013, "invalid appid")};
  }
  if (QueryValue(q, "secret") != s.secret) {
    return {200, "application/json; charset=utf-8", WechatError(40125, "invalid appsecret")};
  }
  if (QueryValue(q, "grant_type") != "authorization_code") {
    return {200, "application/json; charset=utf-8", WechatError(40002, "invalid grant_type")};
  }
  std::string code = QueryValue(q, "js_code");
  if (code.empty()) {
    return {200, "application/json; charset=utf-8", WechatError(41008, "missing code")};
  }
  // Fixture entries win over derived identities. An entry that is not an object is passed over,
  // and the code is then treated like an unlisted one.
  if (auto* fx = s.codes.if_contains(code); fx != nullptr && fx->is_object()) {
    const auto& o = fx->as_object();
    if (auto* ec = o.if_contains("errcode"); ec != nullptr && ec->is_int64() && ec->as_int64() != 0) {
      std::string msg = o.contains("errmsg") && o.at("errmsg").is_string() ? std::string(o.at("errmsg").as_string()) : "";
      return {200, "application/json; charset=utf-8", WechatError(ec->as_int64(), msg)};
    }
    // Sent whole, so a fixture can leave out fields or add others to the answer.
    return {200, "application/json; charset=utf-8", json::serialize(o)};
  }
  // Different prefixes keep the two hashes unrelated although both start from the same code. The
  // session key is 16 bytes as 24 base64 characters; the openid is "o" plus 28 hex digits.
  json::object o{{"session_key", Base64(Sha256("session:" + code).substr(0, 16))},
                 {"openid", "o" + HexOf(Sha256("openid:" + code).substr(0, 14))}};
  return {200, "application/json; charset=utf-8", json::serialize(o)};
}

// Call with mu held, because it adds to issued_tokens. Here grant_type is checked before appid and
// secret, unlike in JsCode2Session.
Reply Token(const Request& req, Settings& s) {
  auto q = ParseQuery(req.query);
  if (s.errcode != 0) {
    return {200, "application/json; charset=utf-8", WechatError(s.errcode, s.errmsg)};
  }
  if (QueryValue(q, "grant_type") != "client_credential") {
    return {200, "application/json; charset=utf-8", WechatError(40002, "invalid grant_type")};
  }
  if (QueryValue(q, "appid") != s.appid) {
    return {200, "application/json; charset=utf-8", WechatError(40013, "invalid appid")};
  }
  if (QueryValue(q, "secret") != s.secret) {
    return {200, "application/json; charset=utf-8", WechatError(40125, "invalid appsecret")};
  }
  unsigned char rnd[12];
  RAND_bytes(rnd, sizeof(rnd));
  // The counter makes every token of this process distinct and the random part sets apart those of
  // different runs. The characters used need no escaping in a query string.
  std::string token = "standin-" + std::to_string(++token_counter) + "-" +
                      HexOf(std::string_view(reinterpret_cast<char*>(rnd), sizeof(rnd)));
  issued_tokens.insert(token);
  json::object o{{"access_token", token}, {"expires_in", s.expires_in}};
  return {200, "application/json; charset=utf-8", json::serialize(o)};
}

// Call with mu held. The token is checked before the body, so a bad token with a bad body yields
// 40001.
Reply QrCode(const Request& req, Settings& s) {
  if (s.errcode != 0) {
    return {200, "application/json; charset=utf-8", WechatError(s.errcode, s.errmsg)};
  }
  auto q = ParseQuery(req.query);
  if (issued_tokens.count(QueryValue(q, "access_token")) == 0) {
    return {200, "application/json; charset=utf-8",
            WechatError(40001, "invalid credential, access_token is invalid or not latest")};
  }
  boost::system::error_code ec;
  json::value body = json::parse(req.body, ec);
  if (ec || !body.is_object() || !body.as_object().contains("scene") || !body.as_object().at("scene").is_string()) {
    return {200, "application/json; charset=utf-8", WechatError(47001, "data format error")};
  }
  std::string scene(body.as_object().at("scene").as_string());
  // The limit is in bytes, not characters, so a scene with multi-byte UTF-8 text reaches it
  // sooner.
  if (scene.empty() || scene.size() > 32) {
    return {200, "application/json; charset=utf-8", WechatError(40169, "invalid length for scene")};
  }
  return {200, "image/png", MakePng(scene)};
}

// Applies the keys present and leaves the other settings as they were; a value of the wrong JSON
// type is ignored without an error, for example 7200.0 where an integer is expected. It may clear
// request_log, so it needs mu once threads are running.
void ApplyControl(const json::object& o, Settings& s) {
  // Must come first: the keys below then apply on top of the restored settings, so one call can
  // reset and configure.
  if (auto* v = o.if_contains("reset"); v != nullptr && v->is_bool() && v->as_bool()) {
    s = initial;
    request_log.clear();
  }
  if (auto* v = o.if_contains("clear_log"); v != nullptr && v->is_bool() && v->as_bool()) {
    request_log.clear();
  }
  // Choosing a failure mode drops the path and count of the previous one. It has to run before
  // those two keys are read, or {"fail":"http500","fail_count":2} would lose its count.
  if (auto* v = o.if_contains("fail"); v != nullptr && v->is_string()) {
    s.fail = std::string(v->as_string());
    s.fail_path.clear();
    s.fail_count = -1;
  }
  if (auto* v = o.if_contains("fail_path"); v != nullptr && v->is_string()) {
    s.fail_path = std::string(v->as_string());
  }
  if (auto* v = o.if_contains("fail_count"); v != nullptr && v->is_int64()) {
    s.fail_count = v->as_int64();
  }
  if (auto* v = o.if_contains("delay_ms"); v != nullptr && v->is_int64()) {
    s.delay_ms = v->as_int64();
  }
  if (auto* v = o.if_contains("errcode"); v != nullptr && v->is_int64()) {
    s.errcode = v->as_int64();
  }
  if (auto* v = o.if_contains("errmsg"); v != nullptr && v->is_string()) {
    s.errmsg = std::string(v->as_string());
  }
  if (auto* v = o.if_contains("expires_in"); v != nullptr && v->is_int64()) {
    s.expires_in = v->as_int64();
  }
  if (auto* v = o.if_contains("codes"); v != nullptr && v->is_object()) {
    // Merges by code: a listed code replaces its earlier entry and the others stay.
    for (const auto& kv : v->as_object()) {
      s.codes[kv.key()] = kv.value();
    }
  }
}

// Serializing escapes line breaks within the body, which keeps each record on a single line.
std::string LogLine(const Request& req) {
  json::object headers;
  for (const auto& [k, v] : req.headers) {
    // When a header name is repeated, the last value is the one recorded.
    headers[k] = v;
  }
  return json::serialize(json::object{{"method", req.method},
                                      {"path", req.path},
                                      {"query", req.query},
                                      {"headers", std::move(headers)},
                                      {"body", req.body}});
}

Reply Handle(const Request& req) {
  // The control paths return before the logging and failure steps, so they neither appear in the
  // log nor use up fail_count, and they still answer while failures are switched on.
  if (req.path == "/__requests" && req.method == "GET") {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& l : request_log) {
      out += l + "\n";
    }
    return {200, "application/x-ndjson", out};
  }
  if (req.path == "/__control" && req.method == "POST") {
    boost::system::error_code ec;
    json::value v = json::parse(req.body, ec);
    if (ec || !v.is_object()) {
      return {400, "text/plain", "control body must be a JSON object\n"};
    }
    std::lock_guard lock(mu);
    ApplyControl(v.as_object(), current);
    return {200, "application/json", "{\"ok\":true}"};
  }

  long long delay = 0;
  Reply reply;
  {
    std::lock_guard lock(mu);
    // Recorded before the outcome is chosen, so dropped, failed and unknown-path requests are in
    // the log too.
    request_log.push_back(LogLine(req));
    Settings& s = current;
    // Copied because the settings may change after the lock is released and before the pause.
    delay = s.delay_ms;
    // A count of 0 ends the failures without touching the mode. With fail_count 2, two matching
    // requests fail, taking it to 1 and then 0, and the third is served normally.
    bool failing = s.fail != "none" && (s.fail_path.empty() || s.fail_path == req.path) && s.fail_count != 0;
    if (failing) {
      if (s.fail_count > 0) {
        --s.fail_count;
      }
      if (s.fail == "close") {
        reply.drop = true;
      } else if (s.fail == "http500") {
        reply = {500, "application/json; charset=utf-8", WechatError(-1, "system error")};
      } else {
        reply = {200, "text/html", "<html><body>upstream failure</body></html>"};
      }
    } else if (req.path == "/sns/jscode2session" && req.method == "GET") {
      reply = JsCode2Session(req, s);
    } else if (req.path == "/cgi-bin/token" && req.method == "GET") {
      reply = Token(req, s);
    } else if (req.path == "/wxa/getwxacodeunlimit" && req.method == "POST") {
      reply = QrCode(req, s);
    } else {
      reply = {404, "text/plain", "404 page not found\n"};
    }
  }
  // The pause is outside the lock, so slow answers overlap instead of queueing and control calls
  // get through. It applies to failures as well, including a dropped connection.
  if (delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  return reply;
}

// --- HTTP over a socket -------------------------------------------------

bool ReadRequest(int fd, Request& req) {
  std::string buf;
  char tmp[8192];
  size_t header_end;
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the buffer can pass 64 KiB by part of one read before the
    // request is given up.
    if (buf.size() > 64 * 1024) {
      return false;
    }
    ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
    if (n <= 0) {
      return false;
    }
    buf.append(tmp, static_cast<size_t>(n));
  }
  std::istringstream head(buf.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  // Lines are split on '\n' alone, which leaves the '\r' behind. The last header line has none,
  // because the cut at header_end already removed it.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  std::istringstream rl(line);
  rl >> req.method >> req.target;
  auto qm = req.target.find('?');
  // Without a '?' qm is npos and substr takes the whole target.
  req.path = req.target.substr(0, qm);
  req.query = qm == std::string::npos ? "" : req.target.substr(qm + 1);
  long long content_length = 0;
  bool chunked = false;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') {
      value.erase(0, 1);
    }
    if (name == "content-length") {
      content_length = std::atoll(value.c_str());
    } else if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos) {
      chunked = true;
    }
    req.headers.emplace_back(name, value);
  }
  // Body bytes that arrived together with the header; the body code must start from these, not
  // from the socket.
  std::string rest = buf.substr(header_end + 4);
  // Reads until rest holds at least want bytes. False means the peer closed, the receive timed out
  // or the read failed first, and the request is then abandoned.
  auto fill = [&](size_t want) {
    while (rest.size() < want) {
      ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
      if (n <= 0) {
        return false;
      }
      rest.append(tmp, static_cast<size_t>(n));
    }
    return true;
  };
  if (chunked) {
    while (true) {
      size_t eol;
      while ((eol = rest.find("\r\n")) == std::string::npos) {
        // Asking for one byte more than is held forces another read, after which the search for
        // the end of the size line is repeated.
        if (!fill(rest.size() + 1)) {
          return false;
        }
      }
      // Chunk sizes are hexadecimal, and strtoul stops at a ';', so chunk extensions are ignored.
      size_t size = std::strtoul(rest.substr(0, eol).c_str(), nullptr, 16);
      // Waits for size line, data and both line ends. For "5\r\nhello\r\n" eol is 1 and the total
      // is 1 + 2 + 5 + 2 = 10 bytes, the same amount erased below so that rest begins at the next
      // size line.
      if (!fill(eol + 2 + size + 2)) {
        return false;
      }
      req.body += rest.substr(eol + 2, size);
      rest.erase(0, eol + 2 + size + 2);
      if (size == 0) {
        break;
      }
    }
  } else {
    // Bodies declared larger than 16 MiB are refused before they are read.
    if (content_length > 16 * 1024 * 1024 || !fill(static_cast<size_t>(content_length))) {
      return false;
    }
    req.body = rest.substr(0, static_cast<size_t>(content_length));
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

// Owns fd and closes it on every path through the function. An unreadable request and a reply
// marked drop both end the connection with no bytes sent.
void Serve(int fd) {
  // The 30 seconds apply to each receive, not to the request as a whole. They keep a silent peer
  // from holding its thread for ever.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  Request req;
  if (ReadRequest(fd, req)) {
    Reply r = Handle(req);
    if (!r.drop) {
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) +
                        "\r\nContent-Type: " + r.content_type + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + r.body;
      size_t off = 0;
      // send may take only part of the data, so it continues from the offset; an error just ends
      // the attempt, as there is nobody left to tell.
      while (off < out.size()) {
        ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        off += static_cast<size_t>(n);
      }
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Reports the problem itself, so main only has to turn false into exit status 2.
bool LoadFixture(const std::string& path, Settings& s) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "wechat-standin: cannot read fixture " << path << "\n";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  json::value v = json::parse(ss.str(), ec);
  if (ec || !v.is_object()) {
    std::cerr << "wechat-standin: fixture " << path << " is not a JSON object\n";
    return false;
  }
  // A fixture may therefore hold other control keys besides codes. This runs while flags are
  // parsed, before any thread exists, which is why no lock is taken.
  ApplyControl(v.as_object(), s);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string host = "127.0.0.1";
  int port = 0;
  std::string port_file;
  Settings s;
  // Set before the flags are read, so a fixture can replace either entry.
  s.codes["invalid-code"] = json::object{{"errcode", 40029}, {"errmsg", "invalid code"}};
  s.codes["used-code"] = json::object{{"errcode", 40163}, {"errmsg", "code been used"}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after the current flag and advances i past it. Flags apply left to right, so
    // where a flag and a fixture set the same thing, the later one wins.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "wechat-standin: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host") {
      host = next();
    } else if (a == "--port") {
      port = std::atoi(next().c_str());
    } else if (a == "--port-file") {
      port_file = next();
    } else if (a == "--appid") {
      s.appid = next();
    } else if (a == "--secret") {
      s.secret = next();
    } else if (a == "--expires-in") {
      s.expires_in = std::atoll(next().c_str());
    } else if (a == "--delay-ms") {
      s.delay_ms = std::atoll(next().c_str());
    } else if (a == "--fixture") {
      if (!LoadFixture(next(), s)) {
        return 2;
      }
    } else {
      std::cerr << "wechat-standin: unknown flag " << a << "\n";
      return 2;
    }
  }
  // Discards a failure mode a fixture may have set: the server starts out answering normally, and
  // a reset returns to that state.
  s.fail = "none";
  initial = s;
  current = s;

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // This side closes its connections, which can leave them in TIME_WAIT; the option lets a restart
  // bind the same fixed port regardless.
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    std::cerr << "wechat-standin: bad --host " << host << "\n";
    return 2;
  }
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(lfd, 128) != 0) {
    std::cerr << "wechat-standin: cannot listen on " << host << ":" << port << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  socklen_t len = sizeof(addr);
  // With port 0 the kernel picks the port at bind time, so the real number has to be read back
  // before it is announced.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // Written only after listen has succeeded, so a connection to the port found in the file is
  // already queued by the kernel.
  if (!port_file.empty()) {
    std::ofstream(port_file) << port << "\n";
  }
  std::cout << "wechat-standin listening on " << host << ":" << port << std::endl;

  while (true) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors leave the listening socket usable, so the loop goes on; any other ends it.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) {
        continue;
      }
      break;
    }
    // The thread takes over fd. It is never joined, so whatever it uses must be its own or a
    // global.
    std::thread(Serve, fd).detach();
  }
  return 0;
}
