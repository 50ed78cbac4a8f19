/*
 * Checks signed tokens from two sides: through the server, where a request to /api/user/info is
 * either refused with a reason or reaches a handler that echoes the claims, and directly on the
 * functions of platform::http::jwt. HandToken builds tokens with OpenSSL alone and serves as the
 * reference for the signer and as a source of odd tokens. The server tests take times relative to
 * the real clock through Now, while most direct checks pass a fixed time to Parse.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <ctime>

#include "platform/http/jwt.h"
#include "tests/http/fixture.h"

namespace {

using testsupport::HttpDo;

// An independent encoder, so the signer is not tested against itself.
std::string B64Url(const std::string& in) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL, which the
  // extra byte makes room for. Four bytes of input need 4 * ((4 + 2) / 3) + 1 = 9, and the
  // returned 8 leaves out the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    // Tokens use the URL alphabet without padding, so two characters are swapped here and the
    // trailing equals signs go below: "abcd" encodes to "YWJjZA==" and ends as "YWJjZA".
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  return out;
}

// The algorithm named in the header and the digest used are independent, so a caller can make a
// token whose header says one thing and whose signature is another. For a valid token the caller
// has to keep them in step.
std::string HandToken(const std::string& header, const std::string& claims, const std::string& key,
                      const EVP_MD* md = EVP_sha256()) {
  std::string signing = B64Url(header) + "." + B64Url(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(signing.data()),
       signing.size(), mac, &len);
  return signing + "." + B64Url(std::string(reinterpret_cast<char*>(mac), len));
}

// Unix seconds as decimal text, ready to be pasted into JSON; a negative delta lies in the past.
std::string Now(long long delta) { return std::to_string(static_cast<long long>(std::time(nullptr)) + delta); }

class TokenTest : public httptest::FixtureTest {};

// A refusal is an HTTP 200 whose body carries the code 401, so the whole body is compared.
TEST_F(TokenTest, FailuresAreThe401EnvelopeWithTheReason) {
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // Claims that would pass by themselves, so that the rows using them fail on the key, algorithm
  // or signature alone.
  const std::string good = R"({"userId":42,"exp":)" + Now(3600) + "}";
  // A token expires at the very second of exp, so Now(0) is already too late when the server
  // looks, however fast the test runs. The future rows use ten minutes to leave room for a slow
  // run. The RS256 row is signed with the right secret, so only the algorithm name can be the
  // reason. The tampered row joins new claims to the signature of the good token, which is cut out
  // after its last dot.
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string msg;
  } cases[] = {
      {"no header", {}, "no token present in request"},
      {"empty header", {"Authorization;"}, "no token present in request"},
      {"expired", {"Authorization: " + httptest::Token(R"({"userId":1,"exp":)" + Now(-10) + "}")},
       "Token is expired"},
      {"expiring now", {"Authorization: " + httptest::Token(R"({"exp":)" + Now(0) + "}")}, "Token is expired"},
      {"exp not a number", {"Authorization: " + httptest::Token(R"({"exp":"soon"})")}, "Token is expired"},
      {"other key", {"Authorization: " + httptest::Token(good, "another-secret-key")}, "signature is invalid"},
      {"hand-made other key", {"Authorization: " + HandToken(hs256, good, "wrong-key-123")}, "signature is invalid"},
      {"not yet valid", {"Authorization: " + httptest::Token(R"({"nbf":)" + Now(600) + "}")},
       "Token is not valid yet"},
      {"issued in the future", {"Authorization: " + httptest::Token(R"({"iat":)" + Now(600) + "}")},
       "Token used before issued"},
      {"two segments", {"Authorization: abc.def"}, "token contains an invalid number of segments"},
      {"bearer only", {"Authorization: Bearer "}, "token contains an invalid number of segments"},
      {"alg none",
       {"Authorization: " + B64Url(R"({"alg":"none","typ":"JWT"})") + "." + B64Url(good) + "."},
       "signing method none is invalid"},
      {"alg RS256", {"Authorization: " + HandToken(R"({"alg":"RS256","typ":"JWT"})", good, httptest::kSecret)},
       "signing method RS256 is invalid"},
      {"tampered claims",
       {"Authorization: " + B64Url(hs256) + "." + B64Url(R"({"userId":1})") + "." +
            httptest::Token(good).substr(httptest::Token(good).rfind('.') + 1)},
       "signature is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = HttpDo("GET", fx_->Url("/api/user/info"), "", c.headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"code":401,"msg":")" + c.msg + R"(","data":null})");
    // Refusals carry no such header at all, unlike the accepted requests in the next test;
    // counting tells an absent header from an empty one.
    EXPECT_EQ(r.HeaderCount("access-control-allow-origin"), 0u);
  }
}

TEST_F(TokenTest, AcceptedTokensReachTheHandlerWithTheirClaims) {
  // The values are picked to catch conversions: 12345678901234567890 is above the signed 64-bit
  // maximum, and 1.50 would lose its final zero if it went through a double.
  const std::string claims = R"({"userId":42,"exp":)" + Now(3600) + R"(,"iat":)" + Now(0) +
                             R"(,"nbf":)" + Now(-5) +
                             R"(,"name":"张三","big":12345678901234567890,"ratio":1.50,"ok":true,"sub":"x","jti":"j"})";
  struct Case {
    std::string name;
    std::string header;
  } cases[] = {
      {"bare", httptest::Token(claims)},
      {"Bearer", "Bearer " + httptest::Token(claims)},
      {"BEARER", "BEARER " + httptest::Token(claims)},
      {"bEaReR", "bEaReR " + httptest::Token(claims)},
      {"hand-made HS256", HandToken(R"({"alg":"HS256","typ":"JWT"})", claims, httptest::kSecret)},
      {"HS384", HandToken(R"({"alg":"HS384","typ":"JWT"})", claims, httptest::kSecret, EVP_sha384())},
      {"HS512", HandToken(R"({"typ":"JWT","alg":"HS512"})", claims, httptest::kSecret, EVP_sha512())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = HttpDo("GET", fx_->Url("/api/user/info"), "", {"Authorization: " + c.header});
    ASSERT_EQ(r.status, 200);
    auto o = boost::json::parse(r.body).as_object();
    // Refusals also come with status 200, so the claims member is what shows that the handler was
    // reached.
    ASSERT_TRUE(o.contains("claims")) << r.body;
    auto cl = o["claims"].as_object();
    EXPECT_EQ(cl["userId"].as_string(), "number:42");
    EXPECT_EQ(cl["name"].as_string(), "text:张三");
    EXPECT_EQ(cl["big"].as_string(), "number:12345678901234567890") << "numbers keep their decimal text";
    EXPECT_EQ(cl["ratio"].as_string(), "number:1.50");
    EXPECT_EQ(cl["ok"].as_string(), "bool:true");
    // The registered claims serve the check of the token itself and are not passed on to the
    // handler.
    for (const char* registered : {"exp", "iat", "nbf", "sub", "jti"}) {
      EXPECT_FALSE(cl.contains(registered)) << registered;
    }
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
  }
}

TEST(Token, SignerMakesTheStandardForm) {
  // Comparing whole tokens fixes the header text, member order included, and shows that the claims
  // are signed exactly as given.
  std::string t = platform::http::jwt::Sign(R"({"exp":2000000000,"iat":1,"userId":7})", httptest::kSecret);
  EXPECT_EQ(t, HandToken(R"({"alg":"HS256","typ":"JWT"})", R"({"exp":2000000000,"iat":1,"userId":7})",
                         httptest::kSecret));
  auto claims = platform::http::jwt::Parse(t, httptest::kSecret);
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->at("userId").text, "7");
  EXPECT_EQ(claims->at("exp").kind, platform::ContextValue::Kind::kNumber);
  // Expiry is checked against the given clock.
  auto later = platform::http::jwt::Parse(t, httptest::kSecret, platform::DateTime::FromUnix(2000000000));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "Token is expired");
}

// A token verified once vouches only for itself, with that secret, and its
// time claims still count at every later check.
TEST(Token, AVerifiedTokenVouchesOnlyForItself) {
  using platform::http::jwt::Parse;
  const std::string t = platform::http::jwt::Sign(R"({"exp":2000000000,"userId":7})", httptest::kSecret);
  // This first success comes before the table on purpose, so that anything remembered about t is
  // in place when the altered tokens are tried.
  ASSERT_TRUE(Parse(t, httptest::kSecret));
  std::string forged = t;
  // A SHA-256 signature of 32 bytes takes 43 characters, the last holding four bits of it and two
  // zero bits. Where that character is A, the change to B touches the zero bits alone, and the
  // token must be refused even so.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  const std::string t8 = platform::http::jwt::Sign(R"({"exp":2000000000,"userId":8})", httptest::kSecret);
  // The header and claims for user 8 with the signature made for user 7: each half is genuine, but
  // they do not belong together.
  const std::string other_claims = t8.substr(0, t8.rfind('.')) + t.substr(t.rfind('.'));
  // An empty want means the token is accepted. The order matters: the last row repeats the first,
  // to show that the refusals in between have not spoiled a good token, and 1999999999 is the last
  // second before exp.
  const struct {
    std::string token;
    std::string secret;
    platform::DateTime now;
    std::string want;
  } cases[] = {
      {t, httptest::kSecret, platform::DateTime::FromUnix(1999999999), ""},
      {t, std::string(httptest::kSecret) + "x", platform::DateTime::FromUnix(1999999999), "signature is invalid"},
      {t, httptest::kSecret, platform::DateTime::FromUnix(2000000000), "Token is expired"},
      {forged, httptest::kSecret, platform::DateTime::FromUnix(1999999999), "signature is invalid"},
      {other_claims, httptest::kSecret, platform::DateTime::FromUnix(1999999999), "signature is invalid"},
      {t, httptest::kSecret, platform::DateTime::FromUnix(1999999999), ""},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.token, c.secret, c.now);
    EXPECT_EQ(got ? "" : got.error().message(), c.want) << c.token << " with " << c.secret;
    if (got) {
      EXPECT_EQ(got->at("userId").text, "7");
    }
  }
}

// The word, in any case, is removed together with the space after it. Without that space the text
// comes back unchanged, even when it is longer than six characters, as in "Bearerx.y.z".
TEST(Token, BearerPrefixNeedsMoreThanSixCharacters) {
  using platform::http::jwt::StripBearer;
  EXPECT_EQ(StripBearer("Bearer abc"), "abc");
  EXPECT_EQ(StripBearer("bearer x"), "x");
  EXPECT_EQ(StripBearer("Bearer"), "Bearer");
  EXPECT_EQ(StripBearer("Bearerx.y.z"), "Bearerx.y.z");
  EXPECT_EQ(StripBearer("a.b.c"), "a.b.c");
}

}  // namespace
