#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/types.h"

// A small file-system interface and the static file server over it.
namespace platform::http {

struct FileInfo {
  std::string name;  // base name
  bool is_dir = false;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point mtime;
};

// An opened file or directory.
class File {
 public:
  virtual ~File() = default;
  virtual platform::Result<FileInfo> Stat() = 0;
  // Reads up to n bytes at offset.
  virtual platform::Result<std::string> ReadAt(std::int64_t offset, std::int64_t n) = 0;
  // A directory's entries.
  virtual platform::Result<std::vector<FileInfo>> Readdir() = 0;
};

// Error texts of Open: ErrNotExist / ErrPermission tell the server which status to answer.
extern const platform::Error ErrNotExist;
extern const platform::Error ErrPermission;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // name is slash-separated and rooted ("/qrcode/1.png").
  virtual platform::Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// Files below a directory on disk; every name is cleaned as a rooted path
// first, so no name reaches above the directory.
// Small regular files are kept in memory: a request for one costs a single
// stat(2) of its path instead of open, fstat, read and close. The kept copy
// is served only while the path still names the same file with the same
// size and change time, and only a file unchanged for a while is kept, so a
// change is never missed for timestamps of a coarse clock.
class DirFileSystem : public FileSystem {
 public:
  explicit DirFileSystem(std::string root);
  platform::Result<std::unique_ptr<File>> Open(std::string_view name) const override;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::shared_ptr<class FileCache> cache_;
};

// The piece a file is read in: a reply of up to this many bytes of a file
// is read whole by ServeFile, a larger one a piece at a time by the server.
inline constexpr std::int64_t kFileChunk = 64 << 10;

// Serves the file named by upath (as a static file server would): content
// type by extension or first bytes, Last-Modified and ETag, the conditional
// headers and single byte ranges as RFC 9110 has them (412 for a failed
// If-Match or If-Unmodified-Since, 304, 416 with "bytes */size"); a
// directory without a trailing slash is redirected (301, relative) to
// "name/", ".../index.html" to its directory; a directory's index.html is
// served; directories are never listed.
void ServeFile(ResponseWriter& w, const Request& r, const FileSystem& fs, std::string_view upath);

// Content type for a file name's extension, or "" when unknown.
std::string_view ContentTypeByExtension(std::string_view name);
// Content type from the first bytes (never empty).
std::string_view DetectContentType(std::string_view data);

}  // namespace platform::http
