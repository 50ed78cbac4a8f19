#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class GunzipStatus {
  kOk,
  kNoDecompressor,  // zlib could not start (out of memory)
  kBadHeader,       // not a gzip stream
  kBadData,         // corrupt stream
  kTruncated,       // the input ended before the stream did
  kTooLarge,        // more than the limit once inflated
};

struct GunzipResult {
  GunzipStatus status = GunzipStatus::kOk;
  // What was inflated, also before a kBadData or kTruncated; empty on the
  // other failures.
  std::string out;
};

// Inflates the first gzip member of `in`. The output grows in steps up to
// one byte past `limit`, so a small input that inflates hugely costs at most
// the limit before it is refused.
GunzipResult Gunzip(std::string_view in, std::size_t limit = SIZE_MAX);

}  // namespace platform
