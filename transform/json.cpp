#include "transform/json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/base64.h"

namespace transform {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One scalar of field f: element i of a repeated field, or the singular
// value when i < 0.
void WriteScalar(platform::json::Writer& w, const Message& m, const Reflection* r, const FieldDescriptor* f, int i) {
  bool rep = i >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      w.Int(rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      w.Int(rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      w.Uint(rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      w.Uint(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      w.Double(rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      w.Double(rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      w.Bool(rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      w.Int(rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s = rep ? r->GetRepeatedString(m, f, i) : r->GetString(m, f);
      bool bytes = f->type() == FieldDescriptor::TYPE_BYTES;
      w.String(bytes ? platform::Base64Encode(s, platform::Base64Alphabet::kStd, true) : s);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      WriteJson(w, rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f));
      break;
  }
}

// A map field as an object, entries in byte order of their keys (the wire
// and the runtime keep no order).
void WriteMap(platform::json::Writer& w, const Message& m, const Reflection* r, const FieldDescriptor* f) {
  // Reflection presents a map as a repeated field of entry messages, each with a key and a value
  // field.
  const FieldDescriptor* key_f = f->message_type()->map_key();
  const FieldDescriptor* val_f = f->message_type()->map_value();
  std::vector<std::pair<std::string, const Message*>> entries;
  for (int i = 0; i < r->FieldSize(m, f); ++i) {
    const Message& e = r->GetRepeatedMessage(m, f, i);
    const Reflection* er = e.GetReflection();
    std::string key;
    switch (key_f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: key = er->GetString(e, key_f); break;
      // Numeric keys are sorted later as text, so 2 and 10 come out as "10", "2".
      case FieldDescriptor::CPPTYPE_INT32: key = std::to_string(er->GetInt32(e, key_f)); break;
      case FieldDescriptor::CPPTYPE_INT64: key = std::to_string(er->GetInt64(e, key_f)); break;
      case FieldDescriptor::CPPTYPE_UINT32: key = std::to_string(er->GetUInt32(e, key_f)); break;
      case FieldDescriptor::CPPTYPE_UINT64: key = std::to_string(er->GetUInt64(e, key_f)); break;
      case FieldDescriptor::CPPTYPE_BOOL: key = er->GetBool(e, key_f) ? "true" : "false"; break;
      default: break;
    }
    // The pointer refers into m, which must stay unchanged until the entries are written.
    entries.emplace_back(std::move(key), &e);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.BeginObject();
  for (const auto& [key, e] : entries) {
    w.Key(key);
    // The value is a singular field of its entry, hence -1. IsEmpty is not asked here, so an entry
    // 5 -> 0 is kept as "5": 0.
    WriteScalar(w, *e, e->GetReflection(), val_f, -1);
  }
  w.EndObject();
}

// HasField is valid only for singular fields, so lists and maps have to be measured by FieldSize
// first.
bool IsEmpty(const Message& m, const Reflection* r, const FieldDescriptor* f) {
  if (f->is_repeated()) {
    return r->FieldSize(m, f) == 0;
  }
  // Proto3 scalars have no presence: set means non-empty. A message field is
  // present or absent.
  return !r->HasField(m, f);
}

}  // namespace

void WriteJson(platform::json::Writer& w, const Message& m) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  w.BeginObject();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (IsEmpty(m, r, f)) {
      continue;
    }
    w.Key(f->name());
    // A map field also counts as repeated, so this test must come first; otherwise maps would be
    // written as arrays of entry objects.
    if (f->is_map()) {
      WriteMap(w, m, r, f);
    } else if (f->is_repeated()) {
      w.BeginArray();
      for (int k = 0; k < r->FieldSize(m, f); ++k) {
        WriteScalar(w, m, r, f, k);
      }
      w.EndArray();
    } else {
      WriteScalar(w, m, r, f, -1);
    }
  }
  w.EndObject();
}

std::string ToJson(const Message& m) {
  platform::json::Writer w;
  WriteJson(w, m);
  return w.Take();
}

}  // namespace transform
