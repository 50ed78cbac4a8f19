#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/sql/value.h"

// SQL templates: files whose text is SQL with a few actions in double braces.
//
//   {{.key}}                          the value under key (text HTML-escaped)
//   {{if .key}}...{{else}}...{{end}}  a non-empty text / non-zero integer
//   {{if eq .key "x"}}  {{if ne .key 3}}  compares the value's plain text
//   ?key                              a bound parameter (becomes "?")
//
// A template is rendered with a parameter map as its data. Values written into
// the text are HTML-escaped unless they are RawMarkup; request values belong in
// ?key parameters, never in {{.key}}.
namespace platform::sql {

// A value written into the rendered text as is, without escaping.
struct RawMarkup {
  std::string text;
  friend bool operator==(const RawMarkup&, const RawMarkup&) = default;
};

using ParamValue = std::variant<std::int64_t, std::string, RawMarkup>;
using Params = std::map<std::string, ParamValue, std::less<>>;

// The plain form of a value: an integer in decimal, a text unchanged.
std::string PlainText(const ParamValue& v);

// A rendered statement: SQL with positional "?" placeholders and their
// arguments in order (integers bound as integers, texts and raw markup as
// text).
struct RenderedSql {
  std::string sql;
  Args args;
};

// Rewrites every "?word" (letters, digits, underscore) of sql into "?" and
// collects params[word] in order. A word without a value is an error.
Result<RenderedSql> BindNamed(std::string_view sql, const Params& params);

// HTML-escapes &, <, >, " and ' as character entities.
std::string EscapeHtml(std::string_view s);

// The parsed templates of one directory, keyed by bare file name
// ("x_page_select.tpl"). Load once at start-up, then Render from any thread.
class TemplateSet {
 public:
  TemplateSet();
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  // Parses every ".tpl" file under dir and its subdirectories and replaces
  // the set with them (paths are walked in sorted order, so of two files with
  // one bare name the later path wins). A missing directory gives an empty
  // set; a file that does not parse is an error naming the file and the line,
  // and leaves the set as it was.
  Error Load(const std::string& dir);

  // Parses one template from text under name (name is also used in errors).
  Error Add(const std::string& name, std::string_view text);

  bool Has(std::string_view name) const;
  std::size_t size() const;

  // Executes the template with params as data, prints the rendered SQL and a
  // line break on standard output, and binds its ?key parameters. A name with
  // no loaded template renders an empty statement. A key the template names
  // but params lacks is an error.
  Result<RenderedSql> Render(std::string_view name, const Params& params) const;

  struct Node;

 private:
  std::map<std::string, std::shared_ptr<const std::vector<Node>>, std::less<>> templates_;
};

}  // namespace platform::sql
