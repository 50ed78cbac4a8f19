// Decryption of WeChat's phone data: any key, data and IV text, and any
// plain text behind a valid encryption, give a number or an error. The
// client is built over the real cache facade on a Redis address that is
// never contacted, since decryption does not touch the cache.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "internal/config/config.h"
#include "internal/utils/wechat.h"
#include "model/user_model.h"
#include "platform/cache/conf.h"
#include "platform/sql/conn.h"

namespace {

constexpr std::string_view kAppid = "wx-fuzz-appid";
const std::string kKey = "0123456789abcdef";  // AES-128
const std::string kIv = "fedcba9876543210";

std::string B64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// AES-128-CBC of plain; with pad, PKCS#7 padding is added, else plain is
// cut to whole blocks.
std::string Encrypt(std::string_view plain, bool pad) {
  if (!pad) {
    plain = plain.substr(0, plain.size() / 16 * 16);
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                     reinterpret_cast<const unsigned char*>(kIv.data()));
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

const utils::Wechat& Client() {
  static std::shared_ptr<model::UserModel> facade = [] {
    auto conn = platform::sql::SqlConn::Open("u:p@tcp(127.0.0.1:1)/unused");
    fuzz::Check(conn.has_value(), "cannot open the unused SQL pool");
    platform::cache::NodeConf node;
    node.Host = "127.0.0.1:1";
    auto m = model::NewUserModel(*conn, platform::cache::ClusterConf{node});
    fuzz::Check(m.has_value(), "cannot build the cache facade");
    return *m;
  }();
  static const utils::Wechat client = [] {
    config::Config c;
    c.Weixin.Appid = std::string(kAppid);
    c.Weixin.Secret = "unused";
    c.Weixin.Endpoint = "http://127.0.0.1:1";
    return utils::Wechat(*facade->CacheStorage(), c);
  }();
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto& wx = Client();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {  // the three texts as a client sends them
      auto f = fuzz::Fields(data + 1, size - 1, 3);
      auto r = wx.DecryptMobile(f[0], f[1], f[2]);
      if (!r) {
        fuzz::Check(!r.error().message().empty(), "refusal without a message");
      }
      break;
    }
    case 1:  // any plain text, correctly encrypted and padded
      (void)wx.DecryptMobile(B64(kKey), B64(Encrypt(rest, true)), B64(kIv));
      break;
    default:  // whole blocks without added padding: the last byte is taken as the count
      (void)wx.DecryptMobile(B64(kKey), B64(Encrypt(rest, false)), B64(kIv));
      break;
  }
  return 0;
}
