#pragma once

// The TLS stream kind of a connection, for the units that instantiate it.
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <utility>

#include "platform/http/session.h"

namespace platform::http {

using TlsStream = beast::ssl_stream<Stream>;

template <>
struct StreamKind<TlsStream> {
  static constexpr bool kTls = true;

  template <class H>
  static void Handshake(TlsStream& s, H&& h) {
    s.async_handshake(asio::ssl::stream_base::server, std::forward<H>(h));
  }
  template <class H>
  static void Shutdown(TlsStream& s, H&& h) {
    s.async_shutdown(std::forward<H>(h));
  }
};

}  // namespace platform::http
