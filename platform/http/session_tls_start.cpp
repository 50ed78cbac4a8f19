// Connections over TLS: the start and the handshake, in a unit of their own
// so that the TLS stream's instantiations compile beside the reading side.
#include "platform/http/session_tls.h"

namespace platform::http {

template <class S>
void Session<S>::Handshake() {
  SetIdle(true);
  Lowest().expires_after(milliseconds(srv_->conf.ReadTimeout));
  StreamKind<S>::Handshake(stream_, [self = this->shared_from_this()](beast::error_code ec) {
    self->SetIdle(false);
    if (ec) {
      self->Close();
      return;
    }
    self->Guarded([&] { self->ReadHeader(); });
  });
}

void StartTlsSession(Server::Impl* srv, Socket socket, asio::ssl::context& tls) {
  std::make_shared<Session<TlsStream>>(srv, std::move(socket), tls)->Start();
}

}  // namespace platform::http
