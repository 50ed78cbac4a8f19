#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Shared by the fuzz targets: splitting one input into several fields and
// stopping with a message when a property does not hold.
namespace fuzz {

// Splits the input at each '\n' into at most n fields (the last one keeps
// the rest, newlines included); missing fields are empty.
inline std::vector<std::string_view> Fields(const uint8_t* data, size_t size, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      break;
    }
    out.push_back(s.substr(0, nl));
    s.remove_prefix(nl + 1);
  }
  out.push_back(s);
  out.resize(n);
  return out;
}

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    Fail(what, detail);
  }
}

}  // namespace fuzz
