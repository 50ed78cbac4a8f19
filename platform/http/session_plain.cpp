// Connections over plain TCP.
#include "platform/http/session.h"

namespace platform::http {

template <>
struct StreamKind<Stream> {
  static constexpr bool kTls = false;
};

void StartPlainSession(Server::Impl* srv, Socket socket) {
  std::make_shared<Session<Stream>>(srv, std::move(socket))->Start();
}

}  // namespace platform::http
