#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// Appends s as the body of a JSON string (no quotes): "<", ">", "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
void AppendEscaped(std::string& out, std::string_view s);

// Streaming compact JSON writer; commas are placed automatically. No trailing
// newline is ever written.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(std::int64_t v);
  Writer& Uint(std::uint64_t v);
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // Already-encoded JSON inserted as one value.
  Writer& Raw(std::string_view json);
  // A DOM value; object keys are written in ascending byte order.
  Writer& Value(const boost::json::value& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  std::string out_;
  // One entry per open container: true once it holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// Encodes a DOM value with the writer's rules.
std::string Encode(const boost::json::value& v);

}  // namespace platform::json
