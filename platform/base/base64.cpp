#include "platform/base/base64.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::string_view Table(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kUrl ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// The value of c in the alphabet, or -1.
int Sextet(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  std::string_view table = Table(alphabet);
  if (c == table[62]) {
    return 62;
  }
  if (c == table[63]) {
    return 63;
  }
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view in, Base64Alphabet alphabet, bool pad) {
  std::string_view table = Table(alphabet);
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    if (pad) {
      out += "==";
    }
  } else if (i + 2 == in.size()) {
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    if (pad) {
      out += '=';
    }
  }
  return out;
}

std::optional<std::string> Base64DecodeLenient(std::string_view in, Base64Alphabet alphabet) {
  while (!in.empty() && in.back() == '=') {
    in.remove_suffix(1);
  }
  if (in.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = Sextet(c, alphabet);
    if (v < 0) {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Result<std::string> Base64DecodeStrict(std::string_view in, Base64Alphabet alphabet) {
  // Positions in errors count the input as given.
  std::vector<std::pair<char, size_t>> chars;
  chars.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\r' && in[i] != '\n') {
      chars.emplace_back(in[i], i);
    }
  }
  auto bad = [&](size_t k) {
    size_t at = k < chars.size() ? chars[k].second : in.size();
    return Fail("illegal base64 data at input byte " + std::to_string(at));
  };
  if (chars.size() % 4 != 0) {
    return bad(chars.size() - chars.size() % 4);
  }
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (size_t k = 0; k < chars.size(); k += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = chars[k + j].first;
      if (c == '=') {
        // Padding only in the last group's last one or two places.
        if (k + 4 != chars.size() || j < 2 || (j == 2 && chars[k + 3].first != '=')) {
          return bad(k + j);
        }
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) {
        return bad(k + j);
      }
      v[j] = Sextet(c, alphabet);
      if (v[j] < 0) {
        return bad(k + j);
      }
    }
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) {
      out += static_cast<char>((n >> 8) & 0xff);
    }
    if (pad < 1) {
      out += static_cast<char>(n & 0xff);
    }
  }
  return out;
}

}  // namespace platform
