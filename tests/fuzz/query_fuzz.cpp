// The lenient query parser and the sort-order check behind it: parsed pairs
// survive re-encoding unchanged, and a sort order that reaches SQL text is
// the client's text only when it holds nothing but column names, asc/desc,
// commas and blanks.
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "internal/utils/sort_order.h"
#include "platform/http/path.h"

namespace {

std::string Encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void CheckSort(std::string_view sort, std::span<const std::string_view> columns) {
  std::string got = utils::ValidSortOrder(sort, columns);
  if (got == utils::kDefaultSortOrder) {
    return;
  }
  fuzz::Check(got == sort, "an accepted sort order was changed", sort);
  for (unsigned char c : got) {
    fuzz::Check(std::isalpha(c) || c == '_' || c == ',' || c == ' ' || c == '\t',
                "an accepted sort order holds a character outside names, commas and blanks", got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto q = platform::http::ParseQuery(raw);

  size_t amps = 0;
  for (char c : raw) {
    amps += c == '&';
  }
  fuzz::Check(q.pairs().size() <= amps + 1, "more pairs than '&'-separated parts", raw);

  std::string again;
  for (const auto& [k, v] : q.pairs()) {
    if (!again.empty()) {
      again += '&';
    }
    again += Encode(k) + "=" + Encode(v);
  }
  auto q2 = platform::http::ParseQuery(again);
  fuzz::Check(q2.pairs() == q.pairs(), "re-encoded pairs parse differently", again);

  CheckSort(raw, utils::kAttendanceSortColumns);
  CheckSort(q.Get("sort"), utils::kLeadSortColumns);
  return 0;
}
