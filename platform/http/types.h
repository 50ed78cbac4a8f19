#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"

// The request and reply types that route handlers see. Nothing here pulls in
// the network library: handlers and logic include only this header (and
// reply.h / bind.h), which keeps their compile times small.
namespace platform::http {

// Header fields in arrival (or insertion) order; names compare without regard
// to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value under name, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value under name, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value under name by one (kept at the first one's place,
  // or appended).
  void Set(std::string_view name, std::string_view value);
  // Appends one more value under name.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Query parameters in order; a key may repeat.
class QueryValues {
 public:
  // The first value under key, or "" when absent.
  const std::string& Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  std::vector<std::string> All(std::string_view key) const;
  void Add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // request target as sent ("/a/b?x=1")
  std::string path;        // path as sent, percent-decoded, not cleaned
  std::string raw_query;   // text after '?', as sent
  QueryValues query;       // lenient parse of raw_query
  Headers headers;
  std::string body;        // already decompressed when it came gzip-encoded
  std::string remote_addr; // "ip:port" of the peer
  int version = 11;        // 10 or 11
  // Path variables of the matched route (":1" -> key "1").
  std::map<std::string, std::string, std::less<>> vars;
  // Deadline (from the time limit), trace/span ids, token claims.
  platform::Context ctx;
  // The route pattern that matched ("/asserts/:1"), for logs.
  std::string route;

  // First value of a query parameter, or "".
  const std::string& Query(std::string_view key) const { return query.Get(key); }
  // First value of a header (case-insensitive), or "".
  std::string_view Header(std::string_view name) const { return headers.Get(name); }
  // A path variable, or "".
  std::string_view Var(std::string_view name) const;
};

class File;  // file_server.h

// A piece of a file sent as the reply body. The server reads it in bounded
// pieces as the socket takes them, so a large file is never held whole.
struct FileBody {
  std::shared_ptr<File> file;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// A buffered reply. Headers set after the status was written are not sent,
// as with a streaming writer: set headers first, then WriteHeader/Write.
class ResponseWriter {
 public:
  // Headers still to be sent; changes after WriteHeader have no effect.
  Headers& Header() { return written_ ? discarded_ : headers_; }
  // Sets the status; only the first call counts.
  void WriteHeader(int status);
  // Appends to the body; writes status 200 first when none was written.
  void Write(std::string_view data);
  // Sends length bytes of file from offset after what Write appended;
  // writes status 200 first when none was written.
  void WriteFile(std::shared_ptr<File> file, std::int64_t offset, std::int64_t length);

  bool Written() const { return written_; }
  int Status() const { return written_ ? status_ : 200; }
  const Headers& SentHeaders() const { return headers_; }
  const std::string& Body() const { return body_; }
  std::string& MutableBody() { return body_; }
  // The file part of the body; file is null when there is none.
  FileBody& MutableFileBody() { return file_body_; }
  // Bytes of the whole body, the file part included.
  std::int64_t BodyBytes() const { return static_cast<std::int64_t>(body_.size()) + file_body_.length; }
  // Drops body and status, keeping the headers as set (used by recovery).
  void ResetForError(int status);

 private:
  Headers headers_;
  Headers discarded_;
  std::string body_;
  FileBody file_body_;
  int status_ = 200;
  bool written_ = false;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// A route: method, path pattern with one-segment variables ("/a/:id"), handler.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
  // Runs on the connection's I/O thread instead of the worker pool. Only for
  // handlers that never wait on the network or a lock held by such work
  // (pre-flight answers, static files from the local disk); it saves two
  // thread hand-offs per request.
  bool light = false;
};

}  // namespace platform::http
