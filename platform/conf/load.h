#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/conf/decode.h"
#include "platform/conf/node.h"

namespace platform::conf {

// Reads the file and parses it by its extension: ".json" as JSON, ".yaml" and
// ".yml" as YAML, compared with letter case. The text is used as written (no
// environment substitution). Errors carry the bare reason ("open x: ...",
// "unrecognized file type: x").
Result<Node> ReadFile(const std::string& path);

// "error: config file <path>, <reason>": the one message every load failure
// ends in.
Error FileError(const std::string& path, const Error& reason);

// Loads the file at path into a new T, applying T's field rules.
//
//   auto conf = platform::conf::Load<MyConf>("etc/app.yaml");
//   if (!conf) { std::fputs(conf.error().message().c_str(), stderr); }
template <class T>
Result<T> Load(const std::string& path) {
  auto node = ReadFile(path);
  if (!node) {
    return Fail(FileError(path, node.error()));
  }
  T out{};
  if (Error e = Decode(*node, out, "")) {
    return Fail(FileError(path, e));
  }
  return out;
}

// The same from text already in memory; ext is ".json", ".yaml" or ".yml".
template <class T>
Result<T> LoadText(std::string_view text, std::string_view ext) {
  Result<Node> node = ext == ".json" ? ParseJson(text)
                      : (ext == ".yaml" || ext == ".yml")
                          ? ParseYaml(text)
                          : Result<Node>(Fail("unrecognized file type: " + std::string(ext)));
  if (!node) {
    return Fail(node.error());
  }
  T out{};
  if (Error e = Decode(*node, out, "")) {
    return Fail(e);
  }
  return out;
}

}  // namespace platform::conf
