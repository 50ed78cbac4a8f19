#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace platform::conf {

// The parsed file, the same shape for YAML and JSON. Scalars keep their text
// as written (a YAML "1.10" stays "1.10"), with the type the format gives it.
struct Node {
  enum class Kind { kNull, kString, kBool, kInt, kFloat, kSequence, kMap };

  Kind kind = Kind::kNull;
  std::string text;                               // scalars only
  std::vector<Node> items;                        // kSequence
  std::vector<std::pair<std::string, Node>> map;  // kMap, in file order

  bool IsScalar() const { return kind != Kind::kNull && kind != Kind::kSequence && kind != Kind::kMap; }
  // The value under key (exact match; the last one wins), or nullptr.
  const Node* Find(std::string_view key) const;
};

Result<Node> ParseYaml(std::string_view text);
Result<Node> ParseJson(std::string_view text);

}  // namespace platform::conf
