/*
 * Builds the WeChat side of a sign-in and reads back what the app made of it. A test registers a
 * code with an open id and session key, posts that code to sign in, and can then encrypt a phone
 * record under the same key for the app to decrypt. The other functions open replies, tokens and
 * the session key kept in Redis. Bad input is mostly recorded as a non-fatal test failure, after
 * which an empty value is returned.
 */
#include "tests/signin/helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>

#include "internal/utils/wechat.h"
#include "tests/support/support.h"

namespace signintest {

boost::json::value ParseJson(const std::string& text) {
  // With an error code the parser does not throw; bad text gives a JSON null after the failure is
  // recorded.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  EXPECT_FALSE(ec) << "not JSON: " << text;
  return v;
}

// A value that is not an object gives an empty list.
std::vector<std::string> KeysOf(const boost::json::value& v) {
  std::vector<std::string> keys;
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      keys.emplace_back(kv.key());
    }
  }
  return keys;
}

std::string Base64(const std::string& bytes) {
  // Three bytes become four characters, rounded up, and EVP_EncodeBlock also writes a closing NUL.
  // For 16 bytes that is 24 characters plus 1; the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string RandomSessionKey() {
  std::string key(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 16);
  return Base64(key);
}

EncryptedPhone EncryptPhone(const std::string& session_key_b64, const std::string& phone, const std::string& appid) {
  auto key = utils::DecodeBase64Std(session_key_b64);
  EXPECT_TRUE(key.has_value() && key->size() == 16) << "session key is not 16 Base64 bytes";
  if (!key) {
    return {};
  }
  boost::json::object record{{"phoneNumber", phone},
                             {"purePhoneNumber", phone},
                             {"countryCode", "86"},
                             {"watermark", boost::json::object{{"appid", appid}, {"timestamp", Now()}}}};
  std::string plain = boost::json::serialize(record);
  // CBC needs an IV of one block, 16 bytes. It is fresh per call, so the same phone encrypts
  // differently each time.
  std::string iv(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so one extra block is enough: 100 bytes become 112, and 96 also
  // become 112.
  std::string cipher(plain.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &n1,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // Writes the last padded block right behind the n1 bytes already produced.
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + n1, &n2);
  cipher.resize(static_cast<size_t>(n1 + n2));
  return {Base64(cipher), Base64(iv)};
}

// Reads the middle of the three dot-separated parts. The signature is not checked.
boost::json::object TokenClaims(const std::string& token) {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  EXPECT_NE(second, std::string::npos) << "not a compact JWS: " << token;
  if (second == std::string::npos) {
    return {};
  }
  std::string part = token.substr(first + 1, second - first - 1);
  // JWS uses the URL alphabet and leaves out the padding, while the decoder takes standard Base64.
  // Both are restored here: a part of 22 characters gets two equals signs to reach 24.
  for (char& c : part) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (part.size() % 4 != 0) {
    part += '=';
  }
  auto decoded = utils::DecodeBase64Std(part);
  EXPECT_TRUE(decoded.has_value());
  boost::json::value v = ParseJson(decoded.value_or("{}"));
  return v.is_object() ? v.as_object() : boost::json::object{};
}

void AddCode(const testsupport::TestApp& app, const std::string& code, const std::string& openid,
             const std::string& session_key) {
  boost::json::object entry{{"openid", openid}, {"session_key", session_key}};
  app.WechatControl(boost::json::serialize(boost::json::object{{"codes", boost::json::object{{code, entry}}}}));
}

boost::json::value SignIn(const testsupport::TestApp& app, const std::string& code) {
  auto r = app.PostJson("/api/auth/loginByWeixin", boost::json::serialize(boost::json::object{{"code", code}}));
  // Checks the HTTP status only. The code inside the reply is left to the caller.
  EXPECT_EQ(r.status, 200) << r.error;
  return ParseJson(r.body);
}

std::string StoredSessionKey(std::int64_t user_id) {
  std::string out = testsupport::RedisCli("get cache:session:key:" + std::to_string(user_id));
  // redis-cli ends its output with a newline, which is not part of the value.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  if (out.empty()) {
    return "";
  }
  // Stored as JSON text.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(out, ec);
  // Parsing removes the JSON quotes; text that is not a JSON string is returned as it stands.
  return !ec && v.is_string() ? std::string(v.as_string()) : out;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace signintest
