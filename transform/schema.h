#pragma once

#include <string>

#include "platform/base/error.h"

namespace google::protobuf {
class FileDescriptor;
class Message;
}  // namespace google::protobuf

namespace transform {

// Builds the ERP schema in the runtime's generated pool now, so a clash with
// another registered file or message stops start-up instead of a later call.
// Call once from main before anything else.
const google::protobuf::FileDescriptor* RegisterSchema();

// Appends the encoding of m to buf; with deterministic set, map entries are
// written in key order. Fails for a string field that is not valid UTF-8.
platform::Error Marshal(std::string& buf, const google::protobuf::Message& m, bool deterministic);
// Decodes data into m, merging with what it holds (Clear() first for a fresh
// message). Fails on malformed data and on invalid UTF-8 in a string field.
platform::Error Unmarshal(std::string_view data, google::protobuf::Message& m);

}  // namespace transform
