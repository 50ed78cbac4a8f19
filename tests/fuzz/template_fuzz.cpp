// The SQL template engine: any text either parses or is refused with an
// error; a parsed template renders or fails cleanly, and a value written
// into the text through {{.key}} never arrives unescaped.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "platform/sql/template.h"

namespace {

// Unescaped, this value would start with the byte 0x01 and a '<'.
const std::string kMarked = "\x01<b>'\"&";

const platform::sql::Params& Data() {
  static const platform::sql::Params params = {
      {"id", std::int64_t{42}},
      {"zero", std::int64_t{0}},
      {"name", std::string("x")},
      {"empty", std::string()},
      {"marked", kMarked},
      {"sort", platform::sql::RawMarkup{"id desc"}},
      {"user_id", std::int64_t{7}},
      {"check_state", std::string("1")},
      {"create_time_sta", std::string("2026-01-01 00:00:00")},
      {"create_time_end", std::string()},
      {"ge", platform::sql::RawMarkup{">="}},
      {"le", platform::sql::RawMarkup{"<="}},
      {"__sort__", platform::sql::RawMarkup{"id desc"}},
      {"offset", std::int64_t{0}},
      {"rows", std::int64_t{10}},
  };
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Render prints each statement; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    return 1;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)platform::sql::BindNamed(text, Data());

  platform::sql::TemplateSet set;
  if (auto err = set.Add("fuzz.tpl", text)) {
    fuzz::Check(!err.message().empty(), "refusal without a message", text);
    fuzz::Check(!set.Has("fuzz.tpl"), "a refused template was kept", text);
    return 0;
  }
  auto r = set.Render("fuzz.tpl", Data());
  if (!r) {
    return 0;
  }
  if (text.find('\x01') == std::string::npos) {
    fuzz::Check(r->sql.find("\x01<") == std::string::npos, "a value reached the SQL text unescaped", text);
  }
  return 0;
}
