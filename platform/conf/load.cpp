/*
 * Turns a path into a parsed Node: the whole file is read into memory, then the extension picks
 * the JSON or YAML parser. Errors leave ReadFile as bare reasons, and Load wraps them once with
 * FileError, so adding the prefix earlier would double it.
 */
#include "platform/conf/load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::conf {
namespace {

Result<std::string> ReadAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return Fail("open " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  size_t n = 0;
  // fread returns 0 both at the end and on an error; ferror tells them apart afterwards.
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    text.append(buf, n);
  }
  bool failed = std::ferror(f) != 0;
  // Saved first because fclose may change errno.
  int err = errno;
  std::fclose(f);
  if (failed) {
    return Fail("read " + path + ": " + std::strerror(err));
  }
  return text;
}

// The extension of the last path element, dot included ("" when none).
std::string_view Extension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "conf.d/app" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return path.substr(dot);
}

}  // namespace

Result<Node> ReadFile(const std::string& path) {
  // A read failure is reported before the extension is looked at.
  auto text = ReadAll(path);
  if (!text) {
    return Fail(text.error());
  }
  std::string_view ext = Extension(path);
  if (ext == ".json") {
    return ParseJson(*text);
  }
  if (ext == ".yaml" || ext == ".yml") {
    return ParseYaml(*text);
  }
  return Fail("unrecognized file type: " + path);
}

Error FileError(const std::string& path, const Error& reason) {
  return Error("error: config file " + path + ", " + reason.message());
}

}  // namespace platform::conf
