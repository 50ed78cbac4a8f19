#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>

#include "platform/http/types.h"

namespace platform::http {

// The request parser of a connection. It keeps the message in our own types
// rather than in Beast's fields, which throw past 64 KB, so that every limit
// a client can reach ends in an error code (and a reply), never an exception:
//   - a field name or value over kMaxFieldBytes, or trailers over the header
//     limit: http::error::header_limit (431);
//   - a Transfer-Encoding whose final coding is not chunked, or any
//     Transfer-Encoding on an HTTP/1.0 request: the body's length cannot be
//     known, so the message is refused (http::error::bad_transfer_encoding,
//     400 and close) instead of reading its body as the next request.
// Trailer fields are checked and dropped: nothing may add headers after the
// header was judged. One parser per message.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  static constexpr size_t kMaxFieldBytes = 65535;

  RequestParser(std::uint64_t header_limit, std::uint64_t body_limit);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  unsigned version() const { return version_; }
  Headers& headers() { return headers_; }
  std::string& body() { return body_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expect_continue_; }

 private:
  using error_code = boost::beast::error_code;
  using field = boost::beast::http::field;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(field f, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  size_t on_body_impl(string_view data, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, string_view data, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  std::uint64_t header_limit_;
  std::uint64_t body_limit_;
  std::string method_;
  std::string target_;
  unsigned version_ = 11;
  Headers headers_;
  std::string body_;
  bool transfer_encoding_ = false;
  bool expect_continue_ = false;
  bool in_trailer_ = false;
  std::uint64_t trailer_bytes_ = 0;
};

// The parsed message as the chain's Request: the target split into path
// (percent-decoded) and query (absolute form reduced to its path, any
// fragment dropped); headers and body are moved out of the parser.
Request TakeRequest(RequestParser& parser, const std::string& remote);

}  // namespace platform::http
