/*
 * Normalises slash paths and decodes percent escapes and query strings. CleanPath asks IsClean
 * first and rebuilds the path from a stack of segments only when that fails; the two must agree on
 * what is clean, or an unclean path would be returned as it is. ParseQuery sends both halves of a
 * pair through DecodeStrict, which rejects a bad escape, while PercentDecode keeps one as written.
 */
#include "platform/http/path.h"

#include <algorithm>
#include <vector>

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Strict decode for query pairs: false on a bad escape.
bool DecodeStrict(std::string_view s, std::string* out) {
  // Earlier content is lost. After a false return, out holds only the part decoded so far.
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%41" passes with 0 + 2 < 3, while in "a%4" 1 + 2 reaches
      // the size and the decode fails.
      if (i + 2 >= s.size()) {
        return false;
      }
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) {
        return false;
      }
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      *out += ' ';
    } else {
      *out += c;
    }
  }
  return true;
}

// Whether p is already as CleanPath makes it: rooted, without a trailing
// slash, and no segment empty, "." or "..". Nearly every request's path is.
bool IsClean(std::string_view p) {
  if (p == "/") {
    return true;
  }
  if (p.empty() || p.front() != '/' || p.back() == '/') {
    return false;
  }
  for (size_t i = 1; i <= p.size();) {
    // The last segment has no slash after it, so min turns npos into the size; i then passes the
    // size and the loop ends.
    size_t j = std::min(p.find('/', i), p.size());
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") {
      return false;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view p) {
  if (IsClean(p)) {
    return std::string(p);
  }
  // The segments are views into p. "/a/./b//../c" pushes a and b, pops b, pushes c and gives
  // "/a/c".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      j = p.size();
    }
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      // At the root there is nothing to pop, so "/../a" gives "/a".
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  out.reserve(p.size() + 1);
  for (auto seg : parts) {
    out += '/';
    out.append(seg);
  }
  if (out.empty()) {
    return "/";
  }
  return out;
}

std::string CleanRoutePath(std::string_view p) { return CleanPath(p); }

std::string PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A '%' that fails either check is copied as a plain character and the scan goes on with the
    // next one: "%%41" gives "%A".
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues q;
  size_t i = 0;
  while (i < raw.size()) {
    size_t j = raw.find('&', i);
    if (j == std::string_view::npos) {
      j = raw.size();
    }
    std::string_view pair = raw.substr(i, j - i);
    i = j + 1;
    // Tested on the raw text, so an escaped semicolon (%3B) is accepted.
    if (pair.empty() || pair.find(';') != std::string_view::npos) {
      continue;
    }
    size_t eq = pair.find('=');
    // Without '=', eq is npos and substr takes the whole pair as the key. Only the first '='
    // splits: "a=b=c" gives a and "b=c".
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string key;
    std::string value;
    // Decoding follows the splitting, so %26 and %3D end up as plain characters in a key or value.
    if (!DecodeStrict(k, &key) || !DecodeStrict(v, &value)) {
      continue;
    }
    q.Add(std::move(key), std::move(value));
  }
  return q;
}

}  // namespace platform::http
