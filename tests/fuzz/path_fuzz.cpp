// Path cleaning and routing: a cleaned path is rooted, has no empty, "." or
// ".." segment and no trailing slash, and cleaning it again changes nothing;
// the router answers every cleaned path, and a match has one value per
// variable segment of its pattern.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/http/path.h"
#include "platform/http/router.h"

namespace {

// Skips the first character, taken to be the root slash, and cuts the rest at each '/'. "/a/b"
// gives "a" and "b", "/a/" gives "a" and an empty segment, and "/" alone gives one empty segment.
// The views point into p, so its text must outlive the result.
std::vector<std::string_view> Segments(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 1;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      j = p.size();
    }
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void CheckClean(std::string_view in, const std::string& out) {
  fuzz::Check(!out.empty() && out.front() == '/', "cleaned path is not rooted", out);
  // The root is the one clean path that ends in a slash, and Segments gives one empty segment for
  // it, so both checks below would wrongly fail on it.
  if (out == "/") {
    return;
  }
  fuzz::Check(out.back() != '/', "cleaned path ends in a slash", out);
  for (auto seg : Segments(out)) {
    fuzz::Check(!seg.empty() && seg != "." && seg != "..", "cleaned path keeps an empty, . or .. segment", out);
  }
  // Output of CleanRoutePath comes through here too, so it must also be a fixed point of
  // CleanPath.
  fuzz::Check(platform::http::CleanPath(out) == out, "cleaning is not idempotent", std::string(in) + " -> " + out);
}

const platform::http::Router& Routes() {
  // Built once and shared by all inputs. Only Find is called on it, so the empty handler never
  // runs and serves just as a non-null value to match.
  static const platform::http::Router router = [] {
    platform::http::Router r;
    platform::http::Handler h = [](platform::http::ResponseWriter&, platform::http::Request&) {};
    for (const char* p : {"/api/hello", "/api/auth/loginByWeixin", "/api/user/info", "/api/user/punchClock",
                          "/api/user/punchClock/get_to_day", "/api/user/punchClock/page",
                          "/api/v1/acquirer_student/page", "/asserts/:1", "/asserts/:1/:2", "/api/:area/get",
                          "/api/v1/:area/:route"}) {
      (void)r.Add("GET", p, h);
      (void)r.Add("POST", p, h);
    }
    (void)r.Add("OPTIONS", "/api/v1/part_time_user/add", h, true);
    return r;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = fuzz::Fields(data, size, 2);
  // Without a newline the whole input lands in f[0] and the path is empty, which must still clean
  // to a rooted path. The limit of 8 leaves room for "OPTIONS".
  std::string_view method = f[0].size() <= 8 ? f[0] : "GET";
  std::string_view raw = f[1];

  std::string cleaned = platform::http::CleanPath(raw);
  CheckClean(raw, cleaned);
  // Decoding comes before cleaning here, so "%2e%2e" is already ".." when the cleaner sees it.
  std::string decoded = platform::http::PercentDecode(raw);
  std::string route_path = platform::http::CleanRoutePath(decoded);
  CheckClean(decoded, route_path);

  auto m = Routes().Find(method, route_path);
  if (m.outcome == platform::http::Router::Outcome::kFound) {
    fuzz::Check(m.handler != nullptr && m.pattern != nullptr, "a match without handler or pattern", route_path);
    auto pat = Segments(*m.pattern);
    auto got = Segments(route_path);
    // Check aborts on a mismatch, which keeps got[i] in range below. For "/asserts/:1/:2" and
    // "/asserts/a/b" both sides have three segments, and vars ends at 2.
    fuzz::Check(pat.size() == got.size(), "a match with another number of segments", route_path);
    size_t vars = 0;
    for (size_t i = 0; i < pat.size(); ++i) {
      if (pat[i].starts_with(':')) {
        ++vars;
      } else {
        fuzz::Check(pat[i] == got[i], "a literal segment matched another text", route_path);
      }
    }
    fuzz::Check(m.vars.size() == vars, "a match with another number of values", route_path);
  } else if (m.outcome == platform::http::Router::Outcome::kNotAllowed) {
    fuzz::Check(!m.allow.empty(), "not allowed without an allowed method", route_path);
  }
  return 0;
}
