#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "model/cache.h"
#include "platform/base/error.h"

// The client of the WeChat server API: the access token and the QR scene
// records live in Redis (through the cache facade), the phone number is
// decrypted locally, code images are fetched into "asserts/qrcode".
//
//   utils::Wechat wx(cache, config);
//   auto scene = wx.GenUserQrId(utils::QrcodeJzPrefix, 42, utils::QrSceneParams{42, now, "JzQrCode"});
//   auto path = wx.GenQrCode(*scene, "pages/stuInput/stuInput");   // "asserts/qrcode/u42-....png"
//   auto phone = wx.DecryptMobile(session_key, encrypted_data, iv);
namespace utils {

// Key format of personal QR scenes; "%v" stands for the scene id.
inline constexpr std::string_view QrcodeJzPrefix = "qrcode:jz:%v";
// The access-token entry, exactly this key.
inline constexpr std::string_view kWechatTokenKey = "cache:wechat:token:";
inline constexpr std::string_view kJzQrCodeType = "JzQrCode";
// The one error of phone data that decodes as Base64 of sound lengths but
// does not decrypt to this app's phone record, whatever is wrong with it.
inline constexpr std::string_view kPhoneDataError = "wechat: cannot read the phone data";

// The QR scene record; its JSON keys in byte order: timestamp, type, userId.
struct QrSceneParams {
  std::int64_t UserId = 0;
  std::int64_t Timestamp = 0;
  std::string Type;
};
void tag_invoke(boost::json::value_from_tag, boost::json::value& v, const QrSceneParams& p);
QrSceneParams tag_invoke(boost::json::value_to_tag<QrSceneParams>, const boost::json::value& v);

struct WechatWatermark {
  std::string Appid;
  std::int32_t Timestamp = 0;
};

// The decrypted phone record.
struct WechatPhonedecrypt {
  std::string PhoneNumber;
  std::string PurePhoneNumber;
  std::string CountryCode;
  WechatWatermark Watermark;
};

// Fills "%v" of the key format with the scene id.
std::string SceneKey(std::string_view key_format, std::string_view scene_id);

class Wechat {
 public:
  // Holds the cache by reference: it must outlive the client.
  Wechat(const model::Cache& cache, config::Config c);

  // The cached access token, or a new one fetched and cached for
  // expires_in - 120 s. A cache failure other than "not found" is returned
  // without asking WeChat.
  platform::Result<std::string> GetAccessToken() const;

  // Stores the record's compact JSON under the key format filled with the
  // scene id "u<userId>-<crc32>" for 3600 s. The scene id is returned even
  // when the write fails (check the error: .second).
  std::pair<std::string, platform::Error> GenUserQrId(std::string_view key_format, std::int64_t user_id,
                                                      const boost::json::value& record) const;
  template <class T>
  std::pair<std::string, platform::Error> GenUserQrId(std::string_view key_format, std::int64_t user_id,
                                                      const T& record) const {
    return GenUserQrId(key_format, user_id, boost::json::value_from(record));
  }

  // Reads the scene record back; a missing or expired scene gives the
  // cache's not-found error unchanged.
  platform::Error GetQrParams(std::string_view key_format, std::string_view scene_id,
                              boost::json::value& dest) const;
  platform::Error GetQrParams(std::string_view key_format, std::string_view scene_id,
                              QrSceneParams& dest) const;

  // The phone number of WeChat's encrypted data (all three arguments Base64).
  // Data whose watermark names another app is refused. Past the Base64 and
  // length checks every failure is kPhoneDataError.
  platform::Result<std::string> DecryptMobile(std::string_view session_key, std::string_view encrypted_data,
                                              std::string_view iv) const;

  // Fetches the unlimited mini-program code for the scene into
  // "asserts/qrcode/<scene>.png" (whatever WeChat answers) and returns the path.
  platform::Result<std::string> GenQrCode(std::string_view scene, std::string_view page) const;

  // The WeChat API URL of a path ("/cgi-bin/token").
  std::string URL(std::string_view path) const;

 private:
  const model::Cache& RdCli;
  config::Config c_;
};

// Strict standard Base64 with "=" padding (line breaks are skipped).
platform::Result<std::string> DecodeBase64Std(std::string_view in);

// The path of a scene's code image: "asserts/qrcode/<scene>.png", cleaned.
std::string QrCodeFilePath(std::string_view scene);

}  // namespace utils
