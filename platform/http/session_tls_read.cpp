// Connections over TLS: the reading side.
#include "platform/http/session_tls.h"

#include "platform/http/session_read.h"

namespace platform::http {

// The handshake and AfterWrite call ReadHeader, and WriteContinue calls ReadBody, from units that
// see just their declarations; they link against the copies emitted here. A changed signature in
// session.h must be changed in this list too.
template void Session<TlsStream>::ReadHeader();
template void Session<TlsStream>::OnHeader(beast::error_code);
template void Session<TlsStream>::ReadBody();
template void Session<TlsStream>::OnReadError(beast::error_code);
template void Session<TlsStream>::WriteSimple(int, std::string_view, std::string_view);
template void Session<TlsStream>::OnRequest();
template void Session<TlsStream>::RunOnWorker(std::shared_ptr<Exchange>, const Handler*, Request);
template void Session<TlsStream>::OnTimeout(std::uint64_t);
template void Session<TlsStream>::OnDone(std::uint64_t, ResponseWriter&);

}  // namespace platform::http
