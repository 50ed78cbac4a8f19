/*
 * Builds the texts for gRPC status codes and finds string fields that hold invalid UTF-8.
 * InvalidUtf8Field walks a message by reflection: FindInvalid tests strings with ValidUtf8, calls
 * itself for submessages and stops at the first bad field. StatusText puts the name from CodeName
 * in front of a message.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <string>

#include "platform/rpc/client.h"

namespace platform::rpc {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // These bounds apply to the first continuation byte only. After E0 it starts at A0, as E0 80
    // 80 would be overlong; after ED it ends at 9F, short of the surrogates; after F4 it ends at
    // 8F, which is U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end: E2 82 alone has n = 2 and size 2, and 0 + 2 >= 2 refuses it.
    if (i + n >= s.size()) {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        return false;
      }
    }
    i += n + 1;
  }
  return true;
}

// Returns the full name of the first bad field, or an empty string when there is none.
std::string FindInvalid(const google::protobuf::Message& m) {
  using google::protobuf::FieldDescriptor;
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  // Taken from the message's own file, so a proto2 message nested in a proto3 one is judged by its
  // own syntax.
  bool strict = d->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->type() == FieldDescriptor::TYPE_STRING && strict) {
      if (f->is_repeated()) {
        for (int k = 0; k < r->FieldSize(m, f); ++k) {
          if (!ValidUtf8(r->GetRepeatedString(m, f, k))) {
            return f->full_name();
          }
        }
      } else if (!ValidUtf8(r->GetString(m, f))) {
        return f->full_name();
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int k = 0; k < r->FieldSize(m, f); ++k) {
          if (auto bad = FindInvalid(r->GetRepeatedMessage(m, f, k)); !bad.empty()) {
            return bad;
          }
        }
      } else if (r->HasField(m, f)) {
        // Only submessages that are set are entered; following default instances would never end
        // for a type that contains itself.
        if (auto bad = FindInvalid(r->GetMessage(m, f)); !bad.empty()) {
          return bad;
        }
      }
    }
  }
  return {};
}

}  // namespace

std::string CodeName(int code) {
  // Indexed by the numeric code, so the order must match gRPC's: 5 is NotFound. A code outside the
  // table, such as 42, becomes Code(42).
  static constexpr std::string_view kNames[] = {
      "OK",       "Canceled",          "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",       "Unavailable",       "DataLoss",        "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) {
    return std::string(kNames[code]);
  }
  return "Code(" + std::to_string(code) + ")";
}

std::string StatusText(int code, std::string_view message) {
  std::string out = "rpc error: code = ";
  out += CodeName(code);
  out += " desc = ";
  out += message;
  return out;
}

std::string InvalidUtf8Field(const google::protobuf::Message& m) { return FindInvalid(m); }

}  // namespace platform::rpc
