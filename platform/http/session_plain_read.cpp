// Connections over plain TCP: the reading side.
#include "platform/http/session_read.h"

namespace platform::http {

// These lines emit the members into this unit, the one that sees their bodies. The writing side
// sees only the declarations in session.h, so a reading-side member it calls must be listed here
// or the program will not link.
template void Session<Stream>::ReadHeader();
template void Session<Stream>::OnHeader(beast::error_code);
template void Session<Stream>::ReadBody();
template void Session<Stream>::OnReadError(beast::error_code);
template void Session<Stream>::WriteSimple(int, std::string_view, std::string_view);
template void Session<Stream>::OnRequest();
template void Session<Stream>::RunOnWorker(std::shared_ptr<Exchange>, const Handler*, Request);
template void Session<Stream>::OnTimeout(std::uint64_t);
template void Session<Stream>::OnDone(std::uint64_t, ResponseWriter&);

void StartPlainSession(Server::Impl* srv, Socket socket) {
  std::make_shared<Session<Stream>>(srv, std::move(socket))->Start();
}

}  // namespace platform::http
