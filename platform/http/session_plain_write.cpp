// Connections over plain TCP: the writing side.
#include "platform/http/session_write.h"

namespace platform::http {

template void Session<Stream>::Write(ResponseWriter&);
template void Session<Stream>::WriteContinue();
template Session<Stream>::Sent Session<Stream>::WriteNow(Outgoing&);
template void Session<Stream>::SendRest(std::shared_ptr<Outgoing>, bool);
template void Session<Stream>::AfterWrite(bool);
template void Session<Stream>::Finish();

}  // namespace platform::http
