/*
 * Appends JSON text piece by piece to one string, with no intermediate tree and no step that goes
 * back over what was written. Keys and strings pass through AppendEscaped, which copies unchanged
 * stretches whole and asks PlainRun and Utf8SeqLen where the next byte needing attention is. The
 * Writer methods share a depth and a comma flag, so calls must come in document order: Begin, then
 * members or elements, then the matching End. Value drives those same methods recursively for a
 * DOM, and Encode wraps it for one-off use.
 */
#include "platform/json/writer.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  if (b < 0x80) {
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this many bytes. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80, so it is rejected.
    n = 2, min = 0x80, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid; this check also keeps the loop
  // below from reading past s.
  if (i + n > s.size()) {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

namespace {

// Printable ASCII that needs no escape.
constexpr bool Plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Built at compile time and indexed by the unsigned byte value. It serves the last 0 to 15 bytes
// after the SSE2 loop, or the whole run without SSE2, so both paths must agree on which bytes are
// special.
constexpr auto kPlainTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = Plain(static_cast<unsigned char>(c));
  }
  return t;
}();

// Length of the run of plain bytes at the start of s.
size_t PlainRun(const char* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 also catches every
  // byte >= 0x80, so one mask holds every byte that needs a look.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i special = _mm_cmplt_epi8(v, space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, lt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, gt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, amp));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first special byte: "abc<"
    // at the start of a block gives bit 3, and the run ends at i + 3.
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) {
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < n && kPlainTable[static_cast<unsigned char>(s[i])]) {
    ++i;
  }
  return i;
}

}  // namespace

// For "a<b" the plain run stops at 1, "a" and the escape go out, and copied moves to 2; the final
// append adds "b". s must not view into out, because an append may reallocate it.
void AppendEscaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  // Bytes from copied on that need no change (plain ASCII and valid UTF-8
  // sequences alike) go out in one append, before the next escape.
  size_t copied = 0;
  size_t i = 0;
  while (true) {
    i += PlainRun(p + i, n - i);
    if (i == n) {
      break;
    }
    auto c = static_cast<unsigned char>(p[i]);
    std::string_view escape;
    // Declared outside the switch because escape may view it until the append at the end of the
    // round.
    char control[6] = {'\\', 'u', '0', '0', 0, 0};
    size_t len = 1;
    if (c < 0x80) {
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        default:  // the other C0 controls
          control[4] = kHex[c >> 4];
          control[5] = kHex[c & 0xF];
          escape = std::string_view(control, sizeof(control));
      }
    } else {
      len = Utf8SeqLen(s, i);
      if (len == 0) {
        escape = "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
        // Advancing a single byte lets scanning resume inside the broken sequence: E2 82 followed
        // by "a" gives two replacements, and the "a" is kept.
        len = 1;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9)) {
        escape = static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        // copied stays where it is, so the valid sequence joins the pending stretch.
        i += len;
        continue;
      }
    }
    out.append(p + copied, i - copied);
    out.append(escape);
    i += len;
    copied = i;
  }
  out.append(p + copied, n - copied);
}

// A writer using its own string must point at the new object's own_, or it would keep writing into
// the moved-from one; an external target carries over unchanged.
Writer::Writer(Writer&& other) noexcept
    : own_(std::move(other.own_)),
      out_(other.out_ == &other.own_ ? &own_ : other.out_),
      depth_(other.depth_),
      need_comma_(other.need_comma_) {}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  ++depth_;
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  out_->push_back('}');
  if (depth_ > 0) {
    --depth_;
  }
  // The closed object was itself a value of its parent, so a sibling needs a comma: in [{},1] the
  // depth is back to 1 and the 1 gets one. At depth 0 nothing follows.
  need_comma_ = depth_ > 0;
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  ++depth_;
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_->push_back(']');
  if (depth_ > 0) {
    --depth_;
  }
  need_comma_ = depth_ > 0;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  BeforeValue();
  out_->push_back('"');
  AppendEscaped(*out_, key);
  out_->append("\":", 2);
  // BeforeValue has just set the flag for the key; clearing it keeps a comma from landing between
  // the colon and the value, whose own BeforeValue sets it again.
  need_comma_ = false;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  out_->push_back('"');
  AppendEscaped(*out_, s);
  out_->push_back('"');
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  BeforeValue();
  // The longest int64 text, -9223372036854775808, has 20 characters, so the conversion cannot run
  // out of room and r.ec needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_->append(buf, r.ptr);
  return *this;
}

Writer& Writer::Uint(std::uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_->append(buf, r.ptr);
  return *this;
}

Writer& Writer::Double(double v) {
  BeforeValue();
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(v)) {
    out_->append("null", 4);
    return *this;
  }
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back to the same double; 1.0
  // comes out as 1, which a parser may read as an integer.
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_->append(buf, r.ptr);
  return *this;
}

Writer& Writer::Bool(bool v) {
  BeforeValue();
  if (v) {
    out_->append("true", 4);
  } else {
    out_->append("false", 5);
  }
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_->append("null", 4);
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  // The text is neither checked nor escaped, so it must be exactly one complete value.
  BeforeValue();
  out_->append(json);
  return *this;
}

Writer& Writer::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return Null();
    case boost::json::kind::bool_: return Bool(v.get_bool());
    case boost::json::kind::int64: return Int(v.get_int64());
    case boost::json::kind::uint64: return Uint(v.get_uint64());
    case boost::json::kind::double_: return Double(v.get_double());
    case boost::json::kind::string: return String(v.get_string());
    case boost::json::kind::array:
      BeginArray();
      for (const auto& e : v.get_array()) {
        Value(e);
      }
      return EndArray();
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Sorting pointers leaves the const DOM untouched and copies no keys or values. The order
      // makes output independent of insertion order, with "B" before "a".
      std::vector<const boost::json::key_value_pair*> entries;
      entries.reserve(obj.size());
      for (const auto& kv : obj) {
        entries.push_back(&kv);
      }
      std::sort(entries.begin(), entries.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      BeginObject();
      for (auto* kv : entries) {
        Key(kv->key());
        Value(kv->value());
      }
      return EndObject();
    }
  }
  return *this;
}

std::string Encode(const boost::json::value& v) {
  Writer w;
  w.Value(v);
  return w.Take();
}

}  // namespace platform::json
