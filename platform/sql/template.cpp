#include "platform/sql/template.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/base/text.h"
#include "platform/log/log.h"

namespace platform::sql {

// The literal is kept as text even when written as an integer, since eq and ne compare texts. It
// stays unused for kTruth.
struct Condition {
  enum class Op { kTruth, kEq, kNe };
  Op op = Op::kTruth;
  std::string key;
  std::string literal;
};

// A tree node: only kIf has children and a condition. The line serves the errors raised at render
// time for a key without a value, so text nodes keep the default.
struct TemplateSet::Node {
  enum class Kind { kText, kValue, kIf };
  Kind kind = Kind::kText;
  std::string text;  // the text of kText, the key of kValue
  int line = 1;
  Condition cond;
  std::vector<Node> then_nodes;
  std::vector<Node> else_nodes;
};

namespace {

using Node = TemplateSet::Node;
using Nodes = std::vector<Node>;

void AppendEscapedHtml(std::string_view s, std::string& out);

// ASCII only. This one test defines the spelling of both template keys and ?name parameters, so
// widening it changes where a parameter name ends in the SQL.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Blanks inside an action's braces may span lines.
constexpr std::string_view kActionBlanks = " \t\n\r";

bool IsBlank(char c) { return platform::IsBlank(c, kActionBlanks); }
std::string_view Trim(std::string_view s) { return platform::Trim(s, kActionBlanks); }

// ".key" -> "key"; empty when s is not of that form.
std::string KeyOf(std::string_view s) {
  if (s.size() < 2 || s[0] != '.') {
    return "";
  }
  s.remove_prefix(1);
  if (!std::all_of(s.begin(), s.end(), IsWordChar)) {
    return "";
  }
  return std::string(s);
}

// Builds the tree in one pass, with a stack of the ifs still open. It keeps only views of the file
// name and text, so both must outlive it; the nodes own copies of their strings.
class Parser {
 public:
  Parser(std::string_view file, std::string_view text) : file_(file), text_(text) {}

  Result<Nodes> Parse() {
    Nodes root;
    std::size_t pos = 0;
    while (pos < text_.size()) {
      std::size_t open = text_.find("{{", pos);
      if (open == std::string_view::npos) {
        AddText(root, text_.substr(pos));
        break;
      }
      AddText(root, text_.substr(pos, open - pos));
      int line = LineAt(open);
      std::size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) {
        return Fail(ErrorAt(line, "unclosed action"));
      }
      if (Error e = Action(root, Trim(text_.substr(open + 2, close - open - 2)), line)) {
        return Fail(e);
      }
      pos = close + 2;
    }
    // Names the innermost open if, the last one pushed, when several lack their end.
    if (!open_.empty()) {
      return Fail(ErrorAt(open_.back().node.line, "{{if}} without {{end}}"));
    }
    return root;
  }

 private:
  struct OpenIf {
    Node node;
    bool in_else = false;
  };

  // Where the next node belongs: the root when no if is open, else the current branch of the
  // innermost one. The reference is good only until open_ changes.
  Nodes& Target(Nodes& root) {
    if (open_.empty()) {
      return root;
    }
    OpenIf& top = open_.back();
    return top.in_else ? top.node.else_nodes : top.node.then_nodes;
  }

  // Empty pieces, as between two adjacent actions, add no node. Blanks and line breaks around
  // actions are kept as they are.
  void AddText(Nodes& root, std::string_view s) {
    if (s.empty()) {
      return;
    }
    Node n;
    n.kind = Node::Kind::kText;
    n.text = std::string(s);
    Target(root).push_back(std::move(n));
  }

  Error Action(Nodes& root, std::string_view action, int line) {
    if (action.starts_with(".")) {
      std::string key = KeyOf(action);
      if (key.empty()) {
        return ErrorAt(line, fmt::format("bad key \"{}\"", action));
      }
      Node n;
      n.kind = Node::Kind::kValue;
      n.text = std::move(key);
      n.line = line;
      Target(root).push_back(std::move(n));
      return {};
    }
    if (action == "else") {
      if (open_.empty()) {
        return ErrorAt(line, "{{else}} without {{if}}");
      }
      if (open_.back().in_else) {
        return ErrorAt(line, "second {{else}} in one {{if}}");
      }
      open_.back().in_else = true;
      return {};
    }
    if (action == "end") {
      if (open_.empty()) {
        return ErrorAt(line, "{{end}} without {{if}}");
      }
      // Take the finished if off the stack before calling Target, which looks at the top. Left
      // there, it would be filed inside its own branch instead of its parent's.
      Node done = std::move(open_.back().node);
      open_.pop_back();
      Target(root).push_back(std::move(done));
      return {};
    }
    // The blank after "if" is required, so "iffy" falls through to the unknown action error.
    if (action.starts_with("if") && action.size() > 2 && IsBlank(action[2])) {
      auto cond = ParseCondition(Trim(action.substr(2)), line);
      if (!cond) {
        return cond.error();
      }
      OpenIf o;
      o.node.kind = Node::Kind::kIf;
      o.node.line = line;
      o.node.cond = std::move(*cond);
      open_.push_back(std::move(o));
      return {};
    }
    // In a format string a doubled brace prints one, so the action foo is shown as "{{foo}}".
    return ErrorAt(line, fmt::format("unknown action \"{{{{{}}}}}\"", action));
  }

  // ".key", or eq/ne, a key and a literal ("text" or an integer).
  Result<Condition> ParseCondition(std::string_view s, int line) {
    Condition c;
    if (s.starts_with(".")) {
      c.key = KeyOf(s);
      if (c.key.empty()) {
        return Fail(ErrorAt(line, fmt::format("bad key \"{}\"", s)));
      }
      return c;
    }
    if (s.starts_with("eq ") || s.starts_with("ne ")) {
      c.op = s[0] == 'e' ? Condition::Op::kEq : Condition::Op::kNe;
      s = Trim(s.substr(3));
      // The key ends at the first blank and the remainder is the literal, which lets a quoted text
      // contain blanks: eq .name "a b".
      std::size_t blank = 0;
      while (blank < s.size() && !IsBlank(s[blank])) {
        ++blank;
      }
      c.key = KeyOf(s.substr(0, blank));
      if (c.key.empty()) {
        return Fail(ErrorAt(line, fmt::format("bad key \"{}\"", s.substr(0, blank))));
      }
      std::string_view lit = Trim(s.substr(blank));
      if (lit.size() >= 2 && lit.front() == '"' && lit.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
          // A backslash is dropped and the character after it taken as it is, so "a\"b" yields
          // a"b. The bound keeps it from consuming the closing quote; a bare quote in the middle
          // is an error.
          if (lit[i] == '\\' && i + 2 < lit.size()) {
            ++i;
          } else if (lit[i] == '"') {
            return Fail(ErrorAt(line, fmt::format("bad literal {}", lit)));
          }
          out += lit[i];
        }
        c.literal = std::move(out);
        return c;
      }
      // The digits are checked but not converted: 05 stays "05" and does not equal a parameter
      // holding the integer 5.
      std::string_view digits = lit.starts_with("-") ? lit.substr(1) : lit;
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) {
            return ch >= '0' && ch <= '9';
          })) {
        c.literal = std::string(lit);
        return c;
      }
      return Fail(ErrorAt(line, fmt::format("bad literal \"{}\"", lit)));
    }
    return Fail(ErrorAt(line, fmt::format("bad condition \"{}\"", s)));
  }

  // Counts the line breaks before pos, so the first line is 1. It rescans from the start for each
  // action, a cost paid when parsing and not when rendering.
  int LineAt(std::size_t pos) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<long>(pos), '\n'));
  }

  Error ErrorAt(int line, std::string_view what) const {
    return Error(fmt::format("template: {}:{}: {}", file_, line, what));
  }

  std::string_view file_;
  std::string_view text_;
  std::vector<OpenIf> open_;
};

class Executor {
 public:
  Executor(std::string_view name, const Params& params) : name_(name), params_(params) {}

  Error Run(const Nodes& nodes, std::string& out) const {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::kText:
          out += n.text;
          break;
        case Node::Kind::kValue: {
          auto v = Lookup(n.text, n.line);
          if (!v) {
            return v.error();
          }
          AppendPlain(**v, out);
          break;
        }
        case Node::Kind::kIf: {
          auto v = Lookup(n.cond.key, n.line);
          if (!v) {
            return v.error();
          }
          bool yes = false;
          switch (n.cond.op) {
            case Condition::Op::kTruth:
              yes = Truthy(**v);
              break;
            case Condition::Op::kEq:
              yes = PlainEquals(**v, n.cond.literal);
              break;
            case Condition::Op::kNe:
              yes = !PlainEquals(**v, n.cond.literal);
              break;
          }
          if (Error e = Run(yes ? n.then_nodes : n.else_nodes, out)) {
            return e;
          }
          break;
        }
      }
    }
    return {};
  }

 private:
  static bool Truthy(const ParamValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      return *i != 0;
    }
    return !TextOf(v).empty();
  }

  // The text of a text or raw value.
  static std::string_view TextOf(const ParamValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      return *s;
    }
    return std::get<RawMarkup>(v).text;
  }

  // PlainText(v) == literal, without making the text.
  static bool PlainEquals(const ParamValue& v, std::string_view literal) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof(buf), *i).ptr;
      return std::string_view(buf, static_cast<std::size_t>(end - buf)) == literal;
    }
    return TextOf(v) == literal;
  }

  // The value as written into the text: raw markup as is, anything else
  // HTML-escaped (a decimal has nothing to escape).
  static void AppendPlain(const ParamValue& v, std::string& out) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof(buf), *i).ptr;
      out.append(buf, static_cast<std::size_t>(end - buf));
    } else if (const auto* raw = std::get_if<RawMarkup>(&v)) {
      out += raw->text;
    } else {
      AppendEscapedHtml(std::get<std::string>(v), out);
    }
  }

  // The result points into the caller's map, which avoids a copy but needs the map unchanged while
  // rendering runs.
  Result<const ParamValue*> Lookup(const std::string& key, int line) const {
    auto it = params_.find(key);
    if (it == params_.end()) {
      return Fail(fmt::format("template: {}:{}: no value for key \"{}\"", name_, line, key));
    }
    return &it->second;
  }

  std::string_view name_;
  const Params& params_;
};

// Prints sql and a line break in one piece, without copying sql.
void PrintLine(std::string& sql) {
  sql += '\n';
  platform::log::Print(sql);
  sql.pop_back();
}

}  // namespace

std::string PlainText(const ParamValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*i);
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    return *s;
  }
  // Relies on RawMarkup being the one alternative left; with a further type in ParamValue,
  // std::get would throw here.
  return std::get<RawMarkup>(v).text;
}

std::string EscapeHtml(std::string_view s) {
  std::string out;
  AppendEscapedHtml(s, out);
  return out;
}

namespace {

void AppendEscapedHtml(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

Result<RenderedSql> BindNamed(std::string_view sql, const Params& params) {
  RenderedSql r;
  r.sql.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    std::size_t mark = sql.find('?', i);
    if (mark == std::string_view::npos) {
      r.sql += sql.substr(i);
      break;
    }
    if (mark + 1 >= sql.size() || !IsWordChar(sql[mark + 1])) {
      r.sql += sql.substr(i, mark + 1 - i);
      i = mark + 1;
      continue;
    }
    r.sql += sql.substr(i, mark - i);
    i = mark;
    std::size_t end = i + 1;
    while (end < sql.size() && IsWordChar(sql[end])) {
      ++end;
    }
    std::string_view word = sql.substr(i + 1, end - i - 1);
    auto it = params.find(word);
    if (it == params.end()) {
      return Fail(fmt::format("sql: no value for named parameter \"{}\"", word));
    }
    r.sql += '?';
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) {
      r.args.emplace_back(*i);
    } else {
      r.args.emplace_back(PlainText(it->second));
    }
    i = end;
  }
  return r;
}

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

// Fills a local map and installs it only once every file has parsed, so a failed load leaves the
// previous templates in place. Success replaces the whole set, including what Add put there. A dir
// that is not a directory gives an empty set and no error.
Error TemplateSet::Load(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  decltype(templates_) loaded;
  if (!fs::is_directory(dir, ec)) {
    templates_ = std::move(loaded);
    return {};
  }
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".tpl") {
      files.push_back(it->path());
    }
  }
  if (ec) {
    return Error(fmt::format("template: cannot read {}: {}", dir, ec.message()));
  }
  // Templates are keyed by file name without the directory, so a/x.tpl and b/x.tpl collide.
  // Sorting makes the outcome repeatable: the later path, b/x.tpl, wins.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Tests the file stream, not text: copying an empty file sets the failure bit on text alone,
    // so such a file loads as a template without nodes.
    if (!in) {
      return Error(fmt::format("template: cannot read {}", path.string()));
    }
    std::string body = text.str();
    auto nodes = Parser(path.string(), body).Parse();
    if (!nodes) {
      return nodes.error();
    }
    loaded[path.filename().string()] = std::make_shared<const Nodes>(std::move(*nodes));
  }
  templates_ = std::move(loaded);
  return {};
}

// Replaces a template of the same name; a text that does not parse leaves the set unchanged.
Error TemplateSet::Add(const std::string& name, std::string_view text) {
  auto nodes = Parser(name, text).Parse();
  if (!nodes) {
    return nodes.error();
  }
  templates_[name] = std::make_shared<const Nodes>(std::move(*nodes));
  return {};
}

bool TemplateSet::Has(std::string_view name) const { return templates_.find(name) != templates_.end(); }

std::size_t TemplateSet::size() const { return templates_.size(); }

Result<RenderedSql> TemplateSet::Render(std::string_view name, const Params& params) const {
  auto it = templates_.find(name);
  std::string sql;
  if (it != templates_.end()) {
    if (Error e = Executor(name, params).Run(*it->second, sql)) {
      return Fail(e);
    }
  }
  // Printed before binding, so the line shows ?name markers rather than bound values. An unknown
  // template name arrives here as an empty statement, not as an error.
  PrintLine(sql);
  return BindNamed(sql, params);
}

}  // namespace platform::sql
