/*
 * Collects one HTTP request from Beast's parser callbacks and turns it into a Request. The hooks
 * run in message order: request line, fields, end of header, then body or chunks. Fields only set
 * flags, which the end-of-header hook judges together. Trailer fields arrive through the same hook
 * as header fields, and in_trailer_ tells them apart. TakeRequest is for a complete message and
 * works once per parser, since it moves the headers and body out.
 */
#include "platform/http/parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <string_view>

#include "platform/http/path.h"

namespace platform::http {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser(std::uint64_t header_limit, std::uint64_t body_limit)
    : header_limit_(header_limit), body_limit_(body_limit) {
  // The parameters hide the base class's setters of the same names, hence this->. Beast takes the
  // header limit as 32 bits, so a larger value is clamped: 4294967296 would otherwise wrap to 0.
  this->header_limit(static_cast<std::uint32_t>(std::min<std::uint64_t>(header_limit, UINT32_MAX)));
  this->body_limit(body_limit);
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target, int version,
                                    error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

// A request parser gets no response line; the base class still requires the override.
void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = bhttp::error::bad_method; }

void RequestParser::on_field_impl(field f, string_view name, string_view value, error_code& ec) {
  if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = bhttp::error::header_limit;
    return;
  }
  if (in_trailer_) {
    // The header block's own limit was enforced by the base class; the
    // trailer's is ours. Its fields are not kept.
    trailer_bytes_ += name.size() + value.size() + 4;
    // A one-byte name with a one-byte value counts 6 bytes. A total equal to the limit still
    // passes.
    if (trailer_bytes_ > header_limit_) {
      ec = bhttp::error::header_limit;
    }
    return;
  }
  if (f == field::transfer_encoding) {
    transfer_encoding_ = true;
  } else if (f == field::expect) {
    // An HTTP/1.0 client knows no interim replies: it would take the 100
    // for its answer, so its expectation is ignored.
    expect_continue_ = version_ >= 11 && boost::beast::iequals(value, "100-continue");
  }
  headers_.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(error_code& ec) {
  // Judged here because a field alone cannot tell: "gzip" leaves chunked() false and is refused,
  // "gzip, chunked" passes on HTTP/1.1.
  if (transfer_encoding_ && (!chunked() || version_ < 11)) {
    ec = bhttp::error::bad_transfer_encoding;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length) {
    // A chunked body has no length and grows as it arrives. The cap keeps a huge Content-Length
    // from reserving more than the body limit before any byte is read.
    body_.reserve(static_cast<size_t>(std::min(*length, body_limit_)));
  }
}

size_t RequestParser::on_body_impl(string_view data, error_code&) {
  body_.append(data.data(), data.size());
  return data.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code&) {
  // The zero-size chunk ends the body; fields after it are trailers.
  if (size == 0) {
    in_trailer_ = true;
  }
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&) {
  body_.append(data.data(), data.size());
  return data.size();
}

void RequestParser::on_finish_impl(error_code&) {}

Request TakeRequest(RequestParser& parser, const std::string& remote) {
  Request req;
  req.method = parser.method();
  req.target = parser.target();
  req.version = static_cast<int>(parser.version());
  // A view into req.target, which keeps the text as sent and must not change while the view is in
  // use.
  std::string_view target = req.target;
  // Absolute form ("http://host/path?q") is reduced to its path.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Cut before the search for '?', so that /a#b?c has the path /a and no query.
  if (auto hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  std::string_view raw_path = target;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    req.raw_query = std::string(target.substr(q + 1));
  }
  // Decoded after the split, so an escaped '?' stays in the path: /a%3Fb?c=1 gives the path /a?b
  // and the query c=1.
  req.path = PercentDecode(raw_path);
  req.query = ParseQuery(req.raw_query);
  req.headers = std::move(parser.headers());
  req.body = std::move(parser.body());
  req.remote_addr = remote;
  return req;
}

}  // namespace platform::http
