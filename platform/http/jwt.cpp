/*
 * Signs and checks HMAC-signed JSON Web Tokens. ParseRequest takes the token from the
 * Authorization header and hands it to Parse, which looks in a per-thread cache and on a miss runs
 * Verify: split, decode, pick the algorithm, compare the MAC. The time claims are tested on each
 * Parse call, for cached claims too, because their outcome changes with the clock. Sign builds its
 * signature with the same Hmac that Verify recomputes, so both sides agree on the bytes covered.
 * The keyed MAC contexts and the cached claims are thread_local, so they need no lock and every
 * thread fills its own.
 */
#include "platform/http/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <boost/json.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/base64.h"

namespace platform::http::jwt {
namespace {

std::string Base64UrlEncode(std::string_view in) { return Base64Encode(in, Base64Alphabet::kUrl, false); }

// Base64url with or without padding.
std::optional<std::string> Base64UrlDecode(std::string_view in) {
  return Base64DecodeLenient(in, Base64Alphabet::kUrl);
}

// Digest for the one-shot HMAC fallback. This switch, AlgName and DigestName must stay in step:
// all three treat a value outside the listed ones as HS256, so a new algorithm needs a case in
// each.
const EVP_MD* Digest(Alg alg) {
  switch (alg) {
    case Alg::kHS384: return EVP_sha384();
    case Alg::kHS512: return EVP_sha512();
    case Alg::kHS256: break;
  }
  return EVP_sha256();
}

std::string_view AlgName(Alg alg) {
  switch (alg) {
    case Alg::kHS384: return "HS384";
    case Alg::kHS512: return "HS512";
    case Alg::kHS256: break;
  }
  return "HS256";
}

const char* DigestName(Alg alg) {
  switch (alg) {
    case Alg::kHS384: return "SHA384";
    case Alg::kHS512: return "SHA512";
    case Alg::kHS256: break;
  }
  return "SHA256";
}

// The one-shot HMAC() looks the algorithm up in OpenSSL's provider store on
// every call, under a process-wide lock that every worker checking a token
// contended on. Each thread keeps, per algorithm, a context keyed with the
// last secret used and restarts it per token.
class KeyedMacs {
 public:
  KeyedMacs() = default;
  // Slots own raw OpenSSL contexts that the destructor frees; a copy would free the same context
  // twice.
  KeyedMacs(const KeyedMacs&) = delete;
  KeyedMacs& operator=(const KeyedMacs&) = delete;
  ~KeyedMacs() {
    for (auto& slot : slots_) {
      EVP_MAC_CTX_free(slot.ctx);
    }
  }

  // A context ready for data, or nullptr when OpenSSL refused.
  EVP_MAC_CTX* Start(Alg alg, std::string_view key) {
    // The enum value is the array index, so the Alg values have to stay within 0 to 2 unless
    // slots_ grows.
    Slot& slot = slots_[static_cast<size_t>(alg)];
    if (slot.ctx != nullptr && slot.key == key) {
      // A null key makes OpenSSL reuse the key already set in the context, which resets it for new
      // data without repeating the key setup.
      return EVP_MAC_init(slot.ctx, nullptr, 0, nullptr) == 1 ? slot.ctx : nullptr;
    }
    EVP_MAC_CTX_free(slot.ctx);
    // Cleared at once, so that a failure further down leaves an empty slot and not a pointer to a
    // freed context that the destructor would free again.
    slot.ctx = nullptr;
    // Fetched once for the whole process and shared by all threads; initialization of a local
    // static is thread-safe.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = hmac == nullptr ? nullptr : EVP_MAC_CTX_new(hmac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(alg)), 0),
        OSSL_PARAM_construct_end()};
    if (ctx == nullptr ||
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    // The slot is filled only after the init succeeded, so a stored key always belongs to a
    // context that was keyed with it.
    slot.ctx = ctx;
    slot.key = key;
    return ctx;
  }

 private:
  struct Slot {
    std::string key;
    EVP_MAC_CTX* ctx = nullptr;
  };
  std::array<Slot, 3> slots_;
};

// Returns the raw MAC bytes, not hex: 32, 48 or 64 of them depending on the algorithm. The
// thread's keyed context is tried first.
std::string Hmac(Alg alg, std::string_view key, std::string_view data) {
  thread_local KeyedMacs macs;
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  if (EVP_MAC_CTX* ctx = macs.Start(alg, key)) {
    size_t len = 0;
    if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
        EVP_MAC_final(ctx, md.data(), &len, md.size()) == 1) {
      return std::string(reinterpret_cast<const char*>(md.data()), len);
    }
  }
  // Reached when the context could not be started or one of its steps failed; the one-shot call
  // computes the same MAC from scratch.
  unsigned int len = 0;
  HMAC(Digest(alg), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md.data(), &len);
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

void SkipWs(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
    ++i;
  }
}

// The raw text of the JSON value at s[i] (s is known to be valid JSON).
std::string_view ValueToken(std::string_view s, size_t& i) {
  size_t start = i;
  if (s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      // A backslash is skipped together with the character after it, so an escaped quote does not
      // end the string.
      i += s[i] == '\\' ? 2 : 1;
    }
    ++i;
  } else if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Strings inside an object or array are stepped over whole, because brackets in them must
      // not count. In {"a":"}"} the first closing brace is text, and only the second brings depth
      // back to 0.
      if (c == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
          i += s[i] == '\\' ? 2 : 1;
        }
        ++i;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i;
          break;
        }
      }
      ++i;
    }
  } else {
    // Numbers, true, false and null have no closing mark; they run up to the next comma, closing
    // bracket or whitespace, which is left unread.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r') {
      ++i;
    }
  }
  return s.substr(start, i - start);
}

// Top-level claims of a JSON object with numbers kept as their text.
std::optional<Claims> ReadClaims(std::string_view text) {
  boost::system::error_code ec;
  // This parse only proves that the text is one valid JSON object. The scan below relies on that
  // for its unchecked steps and reads the text again, since a number such as
  // 12345678901234567890123 would lose digits as a double.
  boost::json::value dom = boost::json::parse(text, ec);
  if (ec || !dom.is_object()) {
    return std::nullopt;
  }
  Claims claims;
  size_t i = 0;
  SkipWs(text, i);
  ++i;  // '{'
  while (true) {
    SkipWs(text, i);
    if (i >= text.size() || text[i] == '}') {
      break;
    }
    if (text[i] == ',') {
      ++i;
      continue;
    }
    std::string_view key_tok = ValueToken(text, i);
    SkipWs(text, i);
    ++i;  // ':'
    SkipWs(text, i);
    std::string_view tok = ValueToken(text, i);
    std::string key(boost::json::parse(key_tok).get_string());
    ContextValue v;
    // The first character is enough to tell the kind, as the token is known to be valid JSON; what
    // is left over at the end is a number.
    char c = tok.front();
    if (c == '"') {
      v.kind = ContextValue::Kind::kText;
      v.text = std::string(boost::json::parse(tok).get_string());
    } else if (c == 't' || c == 'f') {
      v.kind = ContextValue::Kind::kBool;
      v.text = std::string(tok);
    } else if (c == 'n') {
      v.kind = ContextValue::Kind::kNull;
      v.text = "null";
    } else if (c == '{' || c == '[') {
      v.kind = ContextValue::Kind::kOther;
      v.text = std::string(tok);
    } else {
      v.kind = ContextValue::Kind::kNumber;
      v.text = std::string(tok);
    }
    // With a duplicate name the last value wins.
    claims.insert_or_assign(std::move(key), std::move(v));
  }
  return claims;
}

// A time claim: whole seconds (fraction dropped), or nullopt when it is not a number.
std::optional<long long> TimeClaim(const ContextValue& v) {
  if (v.kind != ContextValue::Kind::kNumber) {
    return std::nullopt;
  }
  char* end = nullptr;
  double d = std::strtod(v.text.c_str(), &end);
  // Text that is no number or overflows to infinity gives no time, and TimeFailure then refuses
  // the token.
  if (end == v.text.c_str() || !std::isfinite(d)) {
    return std::nullopt;
  }
  // Converting a double outside the range of long long is undefined, so values near the limit of
  // about 9.22e18 are clamped before the cast.
  if (d >= 9.2e18) {
    return std::numeric_limits<long long>::max();
  }
  if (d <= -9.2e18) {
    return std::numeric_limits<long long>::min();
  }
  return static_cast<long long>(std::trunc(d));
}

// The signing method the header names; only the HMAC methods are accepted.
platform::Result<Alg> HeaderAlg(const boost::json::value& header) {
  // as_object throws on anything but an object, so the caller has to check that first, as Verify
  // does. A missing or non-string alg ends up as an empty name and is refused below.
  const auto* alg_v = header.as_object().if_contains("alg");
  std::string alg_name = alg_v != nullptr && alg_v->is_string() ? std::string(alg_v->get_string()) : "";
  if (alg_name == "HS256") {
    return Alg::kHS256;
  }
  if (alg_name == "HS384") {
    return Alg::kHS384;
  }
  if (alg_name == "HS512") {
    return Alg::kHS512;
  }
  return platform::Fail("signing method " + alg_name + " is invalid");
}

// Why the time claims refuse the token at `now_s`, or empty text. Every
// claim is checked and the last failing one is named.
std::string TimeFailure(const Claims& claims, long long now_s) {
  std::string reason;
  if (auto it = claims.find("exp"); it != claims.end()) {
    auto exp = TimeClaim(it->second);
    // The expiry second itself is already too late, while iat and nbf accept their own second. At
    // now_s 1000 an exp of 1000.9 is cut to 1000 and refused, and an nbf of 1000 passes. A claim
    // that is absent is not tested.
    if (!exp || !(now_s < *exp)) {
      reason = "Token is expired";
    }
  }
  if (auto it = claims.find("iat"); it != claims.end()) {
    auto iat = TimeClaim(it->second);
    if (!iat || now_s < *iat) {
      reason = "Token used before issued";
    }
  }
  if (auto it = claims.find("nbf"); it != claims.end()) {
    auto nbf = TimeClaim(it->second);
    if (!nbf || now_s < *nbf) {
      reason = "Token is not valid yet";
    }
  }
  return reason;
}

// Only s is folded, so prefix has to be given in upper case.
bool EqualFoldPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsRegisteredClaim(std::string_view name) {
  return name == "aud" || name == "exp" || name == "jti" || name == "iat" || name == "iss" || name == "nbf" ||
         name == "sub";
}

// The scheme matches in any letter case: "bearer abc" gives "abc". Text without the prefix is
// returned unchanged, so a bare token works as well. The result is a view into the argument.
std::string_view StripBearer(std::string_view authorization) {
  if (authorization.size() > 6 && EqualFoldPrefix(authorization, "BEARER ")) {
    return authorization.substr(7);
  }
  return authorization;
}

namespace {

// Tokens already verified by this thread, so that a caller's next requests
// skip the decoding, the JSON and the MAC: only the time claims depend on
// the moment, and they are checked on every use. A slot holds one token; a
// colliding one replaces it. Another secret empties the cache.
class VerifiedTokens {
 public:
  const Claims* Find(std::string_view token, std::string_view secret) const {
    const Slot& slot = slots_[Index(token)];
    if (secret != secret_ || slot.token.size() != token.size() ||
        CRYPTO_memcmp(slot.token.data(), token.data(), token.size()) != 0) {
      return nullptr;
    }
    return &slot.claims;
  }

  void Keep(std::string_view token, std::string_view secret, const Claims& claims) {
    // A token of unusual size would only push out the ones callers reuse.
    if (token.size() > kLongestKept) {
      return;
    }
    if (secret != secret_) {
      // Claims checked under the old secret must not be found under the new one, so every slot is
      // emptied before secret_ changes.
      slots_ = {};
      secret_.assign(secret);
    }
    Slot& slot = slots_[Index(token)];
    slot.token.assign(token);
    slot.claims = claims;
  }

 private:
  static constexpr size_t kSlots = 128;
  static constexpr size_t kLongestKept = 2048;
  struct Slot {
    std::string token;
    Claims claims;
  };
  // The hash only picks the slot; Find compares the full token, so two tokens sharing an index are
  // not mixed up.
  static size_t Index(std::string_view token) { return std::hash<std::string_view>{}(token) % kSlots; }
  std::string secret_;
  std::array<Slot, kSlots> slots_;
};

// The signature and the form of a token; not its time claims.
platform::Result<Claims> Verify(std::string_view token, std::string_view secret) {
  // Exactly two dots are required. For "aa.bb.cc" d1 is 2 and d2 is 5, which gives the segments
  // "aa", "bb" and "cc".
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      token.find('.', d2 + 1) != std::string_view::npos) {
    return platform::Fail("token contains an invalid number of segments");
  }
  std::string_view header_b64 = token.substr(0, d1);
  std::string_view claims_b64 = token.substr(d1 + 1, d2 - d1 - 1);
  std::string_view sig_b64 = token.substr(d2 + 1);

  auto header_text = Base64UrlDecode(header_b64);
  if (!header_text) {
    return platform::Fail("token is malformed: header is not base64url");
  }
  boost::system::error_code ec;
  boost::json::value header = boost::json::parse(*header_text, ec);
  if (ec || !header.is_object()) {
    return platform::Fail("token is malformed: header is not a JSON object");
  }
  auto claims_text = Base64UrlDecode(claims_b64);
  if (!claims_text) {
    return platform::Fail("token is malformed: claims are not base64url");
  }
  auto claims = ReadClaims(*claims_text);
  if (!claims) {
    return platform::Fail("token is malformed: claims are not a JSON object");
  }
  auto alg = HeaderAlg(header);
  if (!alg) {
    return platform::Fail(alg.error());
  }
  auto sig = Base64UrlDecode(sig_b64);
  // The MAC covers the encoded text up to the second dot, "aa.bb" in "aa.bb.cc", exactly as
  // received; encoding the decoded parts again could give different bytes.
  std::string expected = Hmac(*alg, secret, token.substr(0, d2));
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both sides. Its
  // running time does not depend on where the bytes differ.
  if (!sig || sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0) {
    return platform::Fail("signature is invalid");
  }
  return std::move(*claims);
}

}  // namespace

platform::Result<Claims> Parse(std::string_view token, std::string_view secret, platform::DateTime now) {
  thread_local VerifiedTokens verified;
  const Claims* kept = verified.Find(token, secret);
  std::optional<Claims> fresh;
  if (kept == nullptr) {
    auto checked = Verify(token, secret);
    if (!checked) {
      return checked;
    }
    // Keep copies the claims, so it has to run before they are moved out. It also runs before the
    // time check, so a token refused as not valid yet need not be verified again later.
    verified.Keep(token, secret, *checked);
    fresh = std::move(*checked);
  }
  const Claims& claims = fresh ? *fresh : *kept;
  if (std::string reason = TimeFailure(claims, now.Unix()); !reason.empty()) {
    return platform::Fail(reason);
  }
  if (fresh) {
    return std::move(*fresh);
  }
  // Copied, not moved: kept points into this thread's cache, and the slot has to stay intact for
  // the next request.
  return *kept;
}

platform::Result<Claims> ParseRequest(const Request& r, std::string_view secret) {
  std::string_view auth = r.Header("Authorization");
  if (auth.empty()) {
    return platform::Fail("no token present in request");
  }
  return Parse(StripBearer(auth), secret);
}

// claims_json is signed as given, without a check; Parse accepts the result only if it is the text
// of a JSON object.
std::string Sign(std::string_view claims_json, std::string_view secret, Alg alg) {
  std::string header = "{\"alg\":\"" + std::string(AlgName(alg)) + "\",\"typ\":\"JWT\"}";
  std::string signing = Base64UrlEncode(header) + "." + Base64UrlEncode(claims_json);
  std::string sig = Hmac(alg, secret, signing);
  return signing + "." + Base64UrlEncode(sig);
}

}  // namespace platform::http::jwt
