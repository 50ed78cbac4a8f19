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
  Writer() = default;
  // Appends to out, which must outlive the writer: a reply encodes straight
  // into its body.
  explicit Writer(std::string& out) : out_(&out) {}
  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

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

  const std::string& str() const { return *out_; }
  std::string Take() { return std::move(*out_); }

 private:
  // A comma goes before a value when the open container already holds one;
  // a value straight after its key, or outside any container, has none.
  void BeforeValue() {
    if (need_comma_) {
      out_->push_back(',');
    }
    need_comma_ = depth_ > 0;
  }
  std::string own_;
  std::string* out_ = &own_;
  int depth_ = 0;
  bool need_comma_ = false;
};

// Encodes a DOM value with the writer's rules.
std::string Encode(const boost::json::value& v);

}  // namespace platform::json
