#pragma once

#include <string>

#include "platform/http/types.h"

namespace platform::http {

// A reply ready for the socket: one header block and the body, written in
// the handler's header order. Far cheaper per reply than a Beast message
// and its serializer, which were a tenth of a pre-flight's cost.
struct Outgoing {
  std::string head;
  std::string body;
  FileBody file;  // after body, read a piece at a time
};

// Serialises w (its body and file part are moved out). Content-Length and
// Connection are the server's own, from the body and keep; Date and a
// sniffed Content-Type are added when the handler set none.
void SerializeReply(ResponseWriter& w, bool keep, bool http10, Outgoing& out);

// Reads the next piece of out's file into its body. False (and logged) when
// the file is unreadable or shorter than when its length was sent: the
// reply cannot be completed, only cut off.
bool NextFilePiece(Outgoing& out);

}  // namespace platform::http
