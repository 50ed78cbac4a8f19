/*
 * Talks to the WeChat server API and keeps its short-lived data in the cache. GenQrCode takes a
 * token from GetAccessToken, which asks WeChat only when the cache has no usable one, and then
 * saves the image to disk. GenUserQrId stores a scene record and GetQrParams reads it back; both
 * build the cache key with SceneKey, so they must be given the same key format. DecryptMobile
 * works without network or cache, on its arguments and the configured app id. Failures come back
 * as error values.
 */
#include "internal/utils/wechat.h"

#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "internal/utils/http_request.h"
#include "internal/utils/utils.h"
#include "model/errors.h"
#include "platform/base/base64.h"
#include "platform/json/writer.h"

namespace utils {

namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

// Once this has passed, GetQrParams reports the scene as not found.
constexpr std::chrono::seconds kSceneExpiry{3600};
constexpr std::int64_t kTokenMargin = 120;  // seconds cut from expires_in

// Go's path.Clean for relative paths.
std::string CleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  // The bound is inclusive so that the part after the last slash is handled; i then becomes size +
  // 1 and ends the loop. For example "a//b/./../c" becomes "a/c".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      j = p.size();
    }
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A ".." removes the part before it. With nothing left to remove it is kept in a relative
      // path and dropped in a rooted one, as there is nothing above the root.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
    } else {
      out.push_back(part);
    }
    i = j + 1;
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    s += (k == 0 ? "" : "/") + std::string(out[k]);
  }
  return s.empty() ? "." : s;
}

// A text member of a decoded object: absent or null gives nullopt; another
// kind is a decoding error.
std::optional<std::string> StringField(const boost::json::object& o, std::string_view key, Error* err) {
  // err is written only on a wrong kind and never cleared, so a caller can read several members
  // and test err once at the end.
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) {
    return std::nullopt;
  }
  if (!it->value().is_string()) {
    *err = Error("json: cannot decode \"" + std::string(key) + "\" as text");
    return std::nullopt;
  }
  return std::string(it->value().as_string());
}

}  // namespace

void tag_invoke(boost::json::value_from_tag, boost::json::value& v, const QrSceneParams& p) {
  // The object keeps its keys in the order of insertion, so they are listed here in byte order.
  v = boost::json::object{{"timestamp", p.Timestamp}, {"type", p.Type}, {"userId", p.UserId}};
}

QrSceneParams tag_invoke(boost::json::value_to_tag<QrSceneParams>, const boost::json::value& v) {
  // A wrong kind throws here and in the conversions below; GetQrParams calls this through
  // try_value_to, which turns the exception into an error result. Absent or null members keep
  // their defaults.
  const auto& o = v.as_object();
  QrSceneParams p;
  if (auto* x = o.if_contains("userId"); x != nullptr && !x->is_null()) {
    p.UserId = boost::json::value_to<std::int64_t>(*x);
  }
  if (auto* x = o.if_contains("timestamp"); x != nullptr && !x->is_null()) {
    p.Timestamp = boost::json::value_to<std::int64_t>(*x);
  }
  if (auto* x = o.if_contains("type"); x != nullptr && !x->is_null()) {
    p.Type = std::string(x->as_string());
  }
  return p;
}

// Replaces the first "%v" only: "qrcode:jz:%v" with "u42-7" gives "qrcode:jz:u42-7". A format
// without "%v" is returned unchanged, so all its scenes would share one entry.
std::string SceneKey(std::string_view key_format, std::string_view scene_id) {
  std::string key(key_format);
  if (auto pos = key.find("%v"); pos != std::string::npos) {
    key.replace(pos, 2, scene_id);
  }
  return key;
}

// The path is relative, so the process's working directory decides where the image lands.
std::string QrCodeFilePath(std::string_view scene) {
  return CleanPath("asserts/qrcode/" + std::string(scene) + ".png");
}

Result<std::string> DecodeBase64Std(std::string_view in) {
  return platform::Base64DecodeStrict(in, platform::Base64Alphabet::kStd);
}

Wechat::Wechat(const model::Cache& cache, config::Config c) : RdCli(cache), c_(std::move(c)) {}

std::string Wechat::URL(std::string_view path) const {
  // Trailing slashes go because the paths passed in begin with one. The configured endpoint itself
  // stays as it is.
  std::string base = c_.Weixin.Endpoint;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base + std::string(path);
}

Result<std::string> Wechat::GetAccessToken() const {
  boost::json::value cached;
  Error err = RdCli.GetCacheValue(kWechatTokenKey, cached);
  if (!err) {
    if (cached.is_string()) {
      return std::string(cached.as_string());
    }
    // A value that is not a token text cannot be used: fetch a new one.
  } else if (!(err == model::ErrRdsNotFound)) {
    return Fail(err);
  }

  HTTPRequest req = Get(URL("/cgi-bin/token"));
  req.Param("grant_type", "client_credential").Param("secret", c_.Weixin.Secret).Param("appid", c_.Weixin.Appid);
  boost::json::value reply;
  if (Error e = req.ToJSON(reply)) {
    return Fail(e);
  }
  if (!reply.is_object()) {
    return Fail("wechat: token reply is not a JSON object");
  }
  const auto& o = reply.as_object();
  std::string token;
  std::int64_t expires_in = 0;
  if (auto* t = o.if_contains("access_token"); t != nullptr && t->is_string()) {
    token = std::string(t->as_string());
  }
  if (auto* x = o.if_contains("expires_in"); x != nullptr && (x->is_int64() || x->is_uint64())) {
    expires_in = x->to_number<std::int64_t>();
  }
  // The margin is taken off the lifetime below, so a reply of 7200 is cached for 7080 seconds,
  // while 120 or less would leave no positive lifetime and is refused. A missing or non-integer
  // expires_in counts as 0 and is refused as well.
  if (token.empty() || expires_in <= kTokenMargin) {
    std::string why = token.empty() ? "no access token" : "expires_in " + std::to_string(expires_in) + " too short";
    if (auto* code = o.if_contains("errcode"); code != nullptr && code->is_number()) {
      why += " (errcode " + boost::json::serialize(*code);
      if (auto* msg = o.if_contains("errmsg"); msg != nullptr && msg->is_string()) {
        why += ": " + std::string(msg->as_string());
      }
      why += ")";
    }
    return Fail("wechat: token reply has " + why);
  }
  // A failed write loses the fetched token: the caller gets the cache error instead.
  if (Error e = RdCli.SetWithExpire(kWechatTokenKey, token, std::chrono::seconds(expires_in - kTokenMargin))) {
    return Fail(e);
  }
  return token;
}

std::pair<std::string, Error> Wechat::GenUserQrId(std::string_view key_format, std::int64_t user_id,
                                                  const boost::json::value& record) const {
  std::string text;
  try {
    // Encoding may throw; this is the one case where the returned scene id is empty.
    text = platform::json::Encode(record);
  } catch (const std::exception& ex) {
    return {"", Error(std::string("json: ") + ex.what())};
  }
  // The checksum ties the id to the content: the same user and record give the same id and renew
  // its entry, while a new timestamp normally gives another id. The id has at most 32 characters:
  // "u", 20 for the number with its sign, "-" and 10 digits.
  std::string scene_id = "u" + std::to_string(user_id) + "-" + std::to_string(HashCode(text));
  Error err = RdCli.SetWithExpire(SceneKey(key_format, scene_id), text, kSceneExpiry);
  return {scene_id, err};
}

Error Wechat::GetQrParams(std::string_view key_format, std::string_view scene_id, boost::json::value& dest) const {
  boost::json::value stored;
  if (Error err = RdCli.GetCacheValue(SceneKey(key_format, scene_id), stored)) {
    return err;
  }
  // The record was stored as a text that itself holds JSON, so it is decoded twice: the cache read
  // yields the string and the parse below yields the record. dest is assigned only after both
  // succeed.
  if (!stored.is_string()) {
    return Error("json: cannot decode scene record: not a JSON text");
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(stored.as_string(), ec);
  if (ec) {
    return Error("json: cannot decode scene record: " + ec.message());
  }
  dest = std::move(v);
  return {};
}

Error Wechat::GetQrParams(std::string_view key_format, std::string_view scene_id, QrSceneParams& dest) const {
  // Reads through the untyped overload, so cache errors arrive unchanged, and dest keeps its old
  // value on every failure.
  boost::json::value v;
  if (Error err = GetQrParams(key_format, scene_id, v)) {
    return err;
  }
  if (!v.is_object()) {
    return Error("json: cannot decode scene record: not an object");
  }
  auto r = boost::json::try_value_to<QrSceneParams>(v);
  if (!r) {
    return Error("json: cannot decode scene record: " + r.error().message());
  }
  dest = std::move(*r);
  return {};
}

Result<std::string> Wechat::DecryptMobile(std::string_view session_key, std::string_view encrypted_data,
                                          std::string_view iv) const {
  auto key = DecodeBase64Std(session_key);
  if (!key) {
    return Fail(key.error());
  }
  auto ivb = DecodeBase64Std(iv);
  if (!ivb) {
    return Fail(ivb.error());
  }
  auto data = DecodeBase64Std(encrypted_data);
  if (!data) {
    return Fail(data.error());
  }
  const EVP_CIPHER* cipher = nullptr;
  // The length of the decoded key picks the AES variant: 16, 24 or 32 bytes for 128, 192 or 256
  // bits.
  switch (key->size()) {
    case 16:
      cipher = EVP_aes_128_cbc();
      break;
    case 24:
      cipher = EVP_aes_192_cbc();
      break;
    case 32:
      cipher = EVP_aes_256_cbc();
      break;
    default:
      return Fail("crypto/aes: invalid key size " + std::to_string(key->size()));
  }
  if (ivb->size() != 16) {
    return Fail("wechat: iv length must equal block size (16 bytes), got " + std::to_string(ivb->size()));
  }
  // At least one whole block is required here because the padding check below reads the last 16
  // bytes of the plaintext without testing its length again.
  if (data->size() < 16 || data->size() % 16 != 0) {
    return Fail("wechat: encrypted data is not a whole number of 16-byte blocks (" +
                std::to_string(data->size()) + " bytes)");
  }

  // From here on every failure gives the same text and the same work is done
  // whatever the plaintext: a reply that told bad padding from bad JSON would
  // let a caller decrypt and forge data under a key they never see.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(data->size(), '\0');
  int n1 = 0;
  int n2 = 0;
  // OpenSSL's own padding check is turned off, so the output is as long as the input and the
  // padding is judged below. A failed step only clears ok; the code carries on with the buffer as
  // it stands.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                               reinterpret_cast<const unsigned char*>(ivb->data())) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n1,
                              reinterpret_cast<const unsigned char*>(data->data()),
                              static_cast<int>(data->size())) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1 &&
            static_cast<size_t>(n1 + n2) == plain.size();

  // PKCS#7, whole and in constant time: the last byte n in 1..16 and each of
  // the last n bytes equal to n.
  const unsigned n = static_cast<unsigned char>(plain.back());
  // Unsigned wrap-around replaces comparisons: n = 0 makes n - 1 wrap and n = 17 makes 16 - n
  // wrap, which sets the top bit and so bad = 1. For 1 to 16 both terms are 0.
  unsigned bad = ((n - 1u) >> 31) | ((16u - n) >> 31);
  // All 16 positions are visited whatever n is; in_pad masks out those before the padding. A
  // non-zero diff has its top bit set either in itself or in its negation, so the shift gives 1
  // for any mismatch and 0 for equality.
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned in_pad = (i - n) >> 31;  // 1 when i < n
    const unsigned diff = static_cast<unsigned char>(plain[plain.size() - 1 - i]) ^ n;
    bad |= in_pad & ((diff | (0u - diff)) >> 31);
  }
  // The JSON is read either way, without the padding when it is sound.
  const size_t pad = n & (0u - (bad ^ 1u));
  ok = ok && bad == 0;
  // With bad = 0 the mask is all ones and pad equals n, so 32 bytes with n = 5 shrink to 27. With
  // bad = 1 the mask and pad are 0 and nothing is cut.
  plain.resize(plain.size() - pad);

  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(plain, ec);
  ok = ok && !ec && v.is_object();
  Error err;
  WechatPhonedecrypt rec;
  if (ok) {
    const auto& o = v.as_object();
    if (auto s = StringField(o, "phoneNumber", &err)) {
      rec.PhoneNumber = *s;
    }
    if (auto s = StringField(o, "purePhoneNumber", &err)) {
      rec.PurePhoneNumber = *s;
    }
    if (auto s = StringField(o, "countryCode", &err)) {
      rec.CountryCode = *s;
    }
    if (auto* w = o.if_contains("watermark"); w != nullptr && !w->is_null()) {
      if (!w->is_object()) {
        // This text never reaches the caller; a non-empty err just leads to the common refusal
        // below.
        err = Error("watermark");
      } else {
        if (auto s = StringField(w->as_object(), "appid", &err)) {
          rec.Watermark.Appid = *s;
        }
        if (auto* ts = w->as_object().if_contains("timestamp"); ts != nullptr && !ts->is_null()) {
          // A number that does not fit 32 bits, such as 2147483648, fails the conversion and
          // refuses the whole record.
          auto t = boost::json::try_value_to<std::int32_t>(*ts);
          if (!t) {
            err = Error("timestamp");
          } else {
            rec.Watermark.Timestamp = *t;
          }
        }
      }
    }
  }
  // The data names the app it was issued for; data of another app is refused.
  if (!ok || err || rec.Watermark.Appid != c_.Weixin.Appid) {
    return Fail(std::string(kPhoneDataError));
  }
  // The other members are read only so that a wrong kind refuses the data. An absent or null
  // phoneNumber gives an empty string as a success.
  return rec.PhoneNumber;
}

Result<std::string> Wechat::GenQrCode(std::string_view scene, std::string_view page) const {
  auto token = GetAccessToken();
  if (!token) {
    return Fail(token.error());
  }
  // The token is appended after URL has joined the address, as the value of the open query
  // parameter.
  HTTPRequest req = Post(URL("/wxa/getwxacodeunlimit?access_token=") + *token);
  boost::json::object body{{"page", page}, {"scene", scene}};
  if (Error err = req.JSONBody(boost::json::value(std::move(body)))) {
    return Fail(err);
  }
  std::string path = QrCodeFilePath(scene);
  // Written beside the image under a name of its own, then renamed over it:
  // a download running meanwhile gets the old image or the new one, whole.
  const std::string part = path + "." + GetUUID() + ".part";
  // Even a failed download may leave a partial file, so the part file is removed before the error
  // is returned.
  if (Error err = req.ToFile(part)) {
    ::unlink(part.c_str());
    return Fail(err);
  }
  // Both names lie in the same directory, so the rename replaces the image in one step. The
  // message is built before the unlink because that call may overwrite errno.
  if (::rename(part.c_str(), path.c_str()) != 0) {
    Error err("rename " + part + " " + path + ": " + std::strerror(errno));
    ::unlink(part.c_str());
    return Fail(err);
  }
  return path;
}

}  // namespace utils
