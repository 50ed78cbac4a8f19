/*
 * Converts YAML and JSON text into the one Node tree that decoding works on. Each parser builds
 * its library's own document first, and a recursive converter then copies it, so the result holds
 * no reference to the library's objects. JSON values arrive typed, while plain YAML scalars are
 * typed here by the look of their text. Both sides spell booleans "true" and "false", which the
 * decoder relies on.
 */
#include "platform/conf/node.h"

#include <yaml-cpp/yaml.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <exception>

namespace platform::conf {
namespace {

using Kind = Node::Kind;

bool IsOneOf(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) {
      return true;
    }
  }
  return false;
}

// Checks the form only, not the size: a number too large for 64 bits still counts as an integer
// and is refused later by ParseInt, with the field's path in the message.
bool LooksInt(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) {
    return false;
  }
  // At least one digit must follow the prefix; "0x" alone drops to the decimal loop and fails
  // there, which makes it a string.
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'o')) {
    bool hex = s[i + 1] == 'x';
    for (size_t j = i + 2; j < s.size(); ++j) {
      char c = s[j];
      bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
      if (!ok) {
        return false;
      }
    }
    return true;
  }
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// A dot or an exponent is required, so "12" is no float, while "1." and "1e5" are.
bool LooksFloat(const std::string& s) {
  if (IsOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "-.inf", ".nan", ".NaN", ".NAN"})) {
    return true;
  }
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false, dot = false, exp = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot && !exp) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits && !exp) {
      exp = true;
      if (i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == '+')) {
        ++i;
      }
      // The exponent needs digits of its own: "1e5" sets the flag again, "1e" ends with it false
      // and is text.
      digits = false;
    } else {
      return false;
    }
  }
  return digits && (dot || exp);
}

// Plain (unquoted) scalars are typed by the YAML core schema; quoted or
// explicitly tagged ones are text.
Node FromYamlScalar(const YAML::Node& y) {
  Node n;
  n.text = y.Scalar();
  // yaml-cpp gives plain scalars the tag "?". Testing it before the words below keeps a quoted
  // "true" or "123" a string.
  if (y.Tag() != "?") {
    n.kind = Kind::kString;
  } else if (IsOneOf(n.text, {"", "~", "null", "Null", "NULL"})) {
    n.kind = Kind::kNull;
    n.text.clear();
  } else if (IsOneOf(n.text, {"true", "True", "TRUE"})) {
    n.kind = Kind::kBool;
    // One spelling for all three forms, since DecodeValue compares with "true" exactly.
    n.text = "true";
  } else if (IsOneOf(n.text, {"false", "False", "FALSE"})) {
    n.kind = Kind::kBool;
    n.text = "false";
  } else if (LooksInt(n.text)) {
    n.kind = Kind::kInt;
  } else if (LooksFloat(n.text)) {
    n.kind = Kind::kFloat;
  } else {
    n.kind = Kind::kString;
  }
  return n;
}

Result<Node> FromYaml(const YAML::Node& y) {
  Node n;
  switch (y.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      // The untouched Node is kNull. An empty document ends here too, and Decode then reports that
      // the file holds no map.
      return n;
    case YAML::NodeType::Scalar:
      return FromYamlScalar(y);
    case YAML::NodeType::Sequence:
      n.kind = Kind::kSequence;
      for (const auto& item : y) {
        auto child = FromYaml(item);
        if (!child) {
          return child;
        }
        n.items.push_back(std::move(*child));
      }
      return n;
    case YAML::NodeType::Map:
      n.kind = Kind::kMap;
      for (const auto& kv : y) {
        if (!kv.first.IsScalar()) {
          return Fail("a map key must be a scalar");
        }
        auto child = FromYaml(kv.second);
        if (!child) {
          return child;
        }
        // Repeated keys are all kept in order; Find settles which one counts.
        n.map.emplace_back(kv.first.Scalar(), std::move(*child));
      }
      return n;
  }
  return n;
}

Node FromJson(const boost::json::value& v) {
  Node n;
  switch (v.kind()) {
    case boost::json::kind::null:
      break;
    case boost::json::kind::bool_:
      n.kind = Kind::kBool;
      n.text = v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
    // Values above the int64 maximum come as uint64. They stay integers here, and ParseInt rejects
    // them by range.
    case boost::json::kind::uint64:
      n.kind = Kind::kInt;
      n.text = boost::json::serialize(v);
      break;
    case boost::json::kind::double_:
      n.kind = Kind::kFloat;
      n.text = boost::json::serialize(v);
      break;
    case boost::json::kind::string:
      n.kind = Kind::kString;
      n.text = std::string(v.get_string());
      break;
    case boost::json::kind::array:
      n.kind = Kind::kSequence;
      for (const auto& item : v.get_array()) {
        n.items.push_back(FromJson(item));
      }
      break;
    case boost::json::kind::object:
      n.kind = Kind::kMap;
      for (const auto& kv : v.get_object()) {
        n.map.emplace_back(std::string(kv.key()), FromJson(kv.value()));
      }
      break;
  }
  return n;
}

}  // namespace

// Scans to the end instead of stopping at the first match, so the last duplicate wins. The pointer
// is into this node's map and lasts only while that map is unchanged.
const Node* Node::Find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& [k, v] : map) {
    if (k == key) {
      found = &v;
    }
  }
  return found;
}

Result<Node> ParseYaml(std::string_view text) {
  // yaml-cpp reports syntax errors by throwing; the conversion sits inside the try as well, so its
  // exceptions also become a Result.
  try {
    return FromYaml(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return Fail(std::string(e.what()));
  } catch (const std::exception& e) {
    return Fail(std::string(e.what()));
  }
}

Result<Node> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) {
    return Fail(ec.message());
  }
  return FromJson(v);
}

}  // namespace platform::conf
