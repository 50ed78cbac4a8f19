// The token check: any Authorization value is either accepted or refused
// with a reason; a token we signed over any JSON object without time claims
// is accepted, and the same token with a changed signature is refused.
#include <boost/json/parse.hpp>

#include <string>

#include "fuzz_support.h"
#include "platform/base/datetime.h"
#include "platform/http/jwt.h"
#include "platform/http/types.h"

namespace {

constexpr std::string_view kSecret = "fuzz-secret-0123456789";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace jwt = platform::http::jwt;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto now = platform::DateTime::FromUnix(1767225600);

  // As a header value from a client.
  platform::http::Request r;
  r.headers.Set("Authorization", text);
  if (auto claims = jwt::ParseRequest(r, kSecret); !claims) {
    fuzz::Check(!claims.error().message().empty(), "refusal without a reason", text);
  }
  (void)jwt::Parse(text, kSecret, now);

  // As the claims of a token we signed.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) {
    return 0;
  }
  const auto& obj = v.as_object();
  bool timed = obj.contains("exp") || obj.contains("iat") || obj.contains("nbf");
  for (auto alg : {jwt::Alg::kHS256, jwt::Alg::kHS384, jwt::Alg::kHS512}) {
    std::string token = jwt::Sign(text, kSecret, alg);
    auto claims = jwt::Parse(token, kSecret, now);
    if (!timed) {
      fuzz::Check(claims.has_value(), "a token we signed is refused",
                  text + " -> " + (claims ? "" : claims.error().message()));
      fuzz::Check(claims->size() <= obj.size(), "more claims than keys", text);
    }
    std::string tampered = token;
    // The first signature character carries six whole bits of the MAC.
    char& c = tampered[tampered.rfind('.') + 1];
    c = c == 'A' ? 'B' : 'A';
    fuzz::Check(!jwt::Parse(tampered, kSecret, now).has_value(), "a changed signature is accepted", tampered);
    fuzz::Check(!jwt::Parse(token, "another-secret", now).has_value(), "another secret is accepted", token);
  }
  return 0;
}
