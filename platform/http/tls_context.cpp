// The server's TLS context, loaded once at start.
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "platform/http/server_impl.h"

namespace platform::http {

platform::Error Server::Impl::LoadTls() {
  if (conf.CertFile.empty() && conf.KeyFile.empty()) {
    return {};
  }
  // Half a TLS setting must not quietly serve tokens in the clear.
  if (conf.CertFile.empty() || conf.KeyFile.empty()) {
    return platform::Error("tls: CertFile and KeyFile must be set together");
  }
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                   asio::ssl::context::single_dh_use);
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return platform::Error("tls: cannot require TLS 1.2");
  }
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(conf.CertFile, ec);
  if (ec) {
    return platform::Error("tls: load certificate " + conf.CertFile + ": " + ec.message());
  }
  // Also refuses a key that does not match the certificate.
  ctx->use_private_key_file(conf.KeyFile, asio::ssl::context::pem, ec);
  if (ec) {
    return platform::Error("tls: load key " + conf.KeyFile + ": " + ec.message());
  }
  tls = std::move(ctx);
  return {};
}

}  // namespace platform::http
