/*
 * Accepts a client's sort order only when ValidTerm finds the column of every comma-separated term
 * in the caller's list; one bad term replaces the whole order by the default.
 */
#include "internal/utils/sort_order.h"

#include <algorithm>
#include <cctype>

#include "platform/base/text.h"

namespace utils {
namespace {

using platform::IsBlank;
using platform::Trim;

// Only a is lowered, so b must already be lower case, as the literals in ValidTerm are.
bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// "column" or "column asc|desc" (any case), already trimmed.
bool ValidTerm(std::string_view term, std::span<const std::string_view> columns) {
  std::size_t blank = 0;
  while (blank < term.size() && !IsBlank(term[blank])) {
    ++blank;
  }
  std::string_view column = term.substr(0, blank);
  if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
    return false;
  }
  // Whatever follows the column counts as one direction, so "id desc x" is refused for "desc x".
  std::string_view direction = Trim(term.substr(blank));
  return direction.empty() || EqualsFold(direction, "asc") || EqualsFold(direction, "desc");
}

}  // namespace

std::string ValidSortOrder(std::string_view sort, std::span<const std::string_view> columns) {
  std::string_view rest = sort;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view term = Trim(rest.substr(0, comma));
    // An empty term fails too: "id," leaves nothing after its comma and gives the default.
    if (term.empty() || !ValidTerm(term, columns)) {
      return std::string(kDefaultSortOrder);
    }
    if (comma == std::string_view::npos) {
      return std::string(sort);
    }
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace utils
