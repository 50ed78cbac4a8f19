// Connections over TLS: the writing side and the close_notify.
#include "platform/http/session_tls.h"

#include "platform/http/session_write.h"

namespace platform::http {

template void Session<TlsStream>::Write(ResponseWriter&);
template void Session<TlsStream>::WriteContinue();
template Session<TlsStream>::Sent Session<TlsStream>::WriteNow(Outgoing&);
template void Session<TlsStream>::SendRest(std::shared_ptr<Outgoing>, bool);
template void Session<TlsStream>::AfterWrite(bool);
template void Session<TlsStream>::Finish();

}  // namespace platform::http
