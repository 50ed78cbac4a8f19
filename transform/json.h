#pragma once

#include <string>

#include "platform/json/writer.h"

namespace google::protobuf {
class Message;
}

namespace transform {

// The JSON form of an ERP message: one key per field spelled as the schema's
// field name (not the proto JSON name), in schema order; empty values (0,
// empty text, empty list or map, absent message) left out; a present but
// empty nested message as {}; 64-bit integers as numbers; maps as objects in
// byte order of their keys; bytes as base64. Unknown fields are never written.
void WriteJson(platform::json::Writer& w, const google::protobuf::Message& m);

// A list of messages (e.g. the schools of a reply) as a JSON array.
template <class Range>
void WriteJsonArray(platform::json::Writer& w, const Range& items) {
  w.BeginArray();
  for (const auto& item : items) {
    WriteJson(w, item);
  }
  w.EndArray();
}

std::string ToJson(const google::protobuf::Message& m);

}  // namespace transform
