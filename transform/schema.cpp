/*
 * Connects the message schema and its binary form to the protobuf runtime, turning the runtime's
 * true or false results into errors that name the message type; an empty Error means success.
 */
#include "transform/schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include "platform/rpc/client.h"
#include "transform/transform.pb.h"

namespace transform {

const google::protobuf::FileDescriptor* RegisterSchema() {
  // Asking for a descriptor builds the whole file in the generated pool; the
  // runtime aborts on a duplicate file or symbol.
  return UserRequest::descriptor()->file();
}

platform::Error Marshal(std::string& buf, const google::protobuf::Message& m, bool deterministic) {
  // Checked before the streams exist, so bad text leaves buf untouched.
  if (std::string bad = platform::rpc::InvalidUtf8Field(m); !bad.empty()) {
    return platform::Error("proto: field " + bad + " contains invalid UTF-8");
  }
  google::protobuf::io::StringOutputStream raw(&buf);
  // Its destructor gives back unused buffer space, so buf has its final length only once this
  // function returns.
  google::protobuf::io::CodedOutputStream out(&raw);
  out.SetSerializationDeterministic(deterministic);
  if (!m.SerializeToCodedStream(&out)) {
    return platform::Error("proto: cannot encode " + m.GetTypeName());
  }
  return {};
}

platform::Error Unmarshal(std::string_view data, google::protobuf::Message& m) {
  // A failed parse can leave m partly merged.
  if (!m.MergeFromString(std::string(data))) {
    return platform::Error("proto: cannot parse invalid wire-format data for " + m.GetTypeName());
  }
  return {};
}

}  // namespace transform
