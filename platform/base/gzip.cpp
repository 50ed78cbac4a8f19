#include "platform/base/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace platform {

GunzipResult Gunzip(std::string_view in, std::size_t limit) {
  GunzipResult r;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    r.status = GunzipStatus::kNoDecompressor;
    return r;
  }
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b) {
    inflateEnd(&zs);
    r.status = GunzipStatus::kBadHeader;
    return r;
  }
  // One byte past the limit tells "too large" from "exactly the limit".
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string& out = r.out;
  std::size_t used = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (used == out.size()) {
      if (out.size() > limit) {
        break;
      }
      out.resize(std::min(cap, std::max<std::size_t>(out.size() * 2, 16384)));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
    const uInt room = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    used += room - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END) {
    out.resize(used);
    // Z_BUF_ERROR: no progress was possible, the input ran out first.
    r.status = rc == Z_BUF_ERROR ? GunzipStatus::kTruncated : GunzipStatus::kBadData;
    return r;
  }
  if (used > limit) {
    out.clear();
    r.status = GunzipStatus::kTooLarge;
    return r;
  }
  out.resize(used);
  return r;
}

}  // namespace platform
