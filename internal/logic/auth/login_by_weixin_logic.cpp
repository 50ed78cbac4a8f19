#include "internal/logic/auth/login_by_weixin_logic.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "internal/logic/auth/constants.h"
#include "internal/svc/service_context.h"
#include "internal/utils/http_request.h"
#include "internal/utils/utils.h"
#include "internal/utils/wechat.h"
#include "model/columns.h"
#include "model/errors.h"
#include "model/records.h"
#include "model/user_model.h"
#include "platform/http/jwt.h"
#include "platform/log/log.h"
#include "platform/sql/conn.h"

namespace logic {

platform::Result<types::WXUserInfo> LoginByWeixinLogic::Login(std::string_view code) const {
  const auto& wx = svc_.Config.Weixin;
  utils::HTTPRequest req = utils::NewRequest(svc_.Wechat->URL(auth::kCode2SessionPath), "GET");
  req.Param("grant_type", auth::kGrantType);
  req.Param("js_code", code);
  req.Param("secret", wx.Secret);
  req.Param("appid", wx.Appid);

  types::WXLoginResponse resp;
  if (platform::Error err = req.ToJSON(resp)) {
    return platform::Fail(err);
  }
  // WeChat reports a refused code inside the body, so a reply that parsed well can still be a
  // failure.
  if (resp.ErrCode != 0) {
    return platform::Fail(resp.ErrMsg);
  }
  return DecryptUserInfoData(resp);
}

// Avatar, gender and nickname keep the values WXUserInfo starts with, and a first sign-in inserts
// those into the new row.
types::WXUserInfo LoginByWeixinLogic::DecryptUserInfoData(const types::WXLoginResponse& resp) const {
  types::WXUserInfo info;
  info.OpenID = resp.OpenID;
  info.SessionKey = resp.SessionKey;
  return info;
}

platform::Result<std::string> LoginByWeixinLogic::CreateJWT(std::int64_t iat, std::string_view secretKey,
                                                            const std::map<std::string, boost::json::value>& payloads,
                                                            std::int64_t seconds) const {
  boost::json::object claims;
  // With iat 1000 and seconds 3600, exp is 4600. Both are set before the loop, so a payload entry
  // of the same name wins.
  claims["exp"] = iat + seconds;
  claims["iat"] = iat;
  for (const auto& [name, value] : payloads) {
    claims[name] = value;
  }
  return platform::http::jwt::Sign(boost::json::serialize(claims), secretKey, platform::http::jwt::Alg::kHS256);
}

platform::Result<types::LoginByWeixinResponse> LoginByWeixinLogic::LoginByWeixin(
    const types::LoginByWeixinRequest& req) const {
  auto wx = Login(req.Code);
  if (!wx) {
    VX_LOG_ERROR_CTX(ctx_, "weixin login: {}", wx.error().message());
    return platform::Fail(wx.error());
  }

  types::AuthUserInfo user_info;
  model::User user;
  bool lost_race = false;
  // A found row is read again for update: a phone bound at this moment by the
  // same user waits for the commit instead of being written back with its old
  // value. Only a found row is locked: a locking read that finds nothing locks
  // the gap of the open-id index, and two first sign-ins holding that gap
  // deadlock on their inserts.
  auto find_or_create = [&](const platform::sql::Session& tx) -> platform::Error {
    platform::Error err = model::user::FindByOpenId(ctx_, tx, wx->OpenID, false, user);
    if (!err) {
      user = model::User{};
      err = model::user::FindByOpenId(ctx_, tx, wx->OpenID, true, user);
    }
    if (err == model::ErrNotFound) {
      model::User fresh;
      fresh.Username = utils::GetUUID();
      fresh.Password = "";
      fresh.RegisterTime = utils::GetTimestamp();
      fresh.RegisterIp = "";
      fresh.Mobile = "";
      fresh.WeixinOpenid = wx->OpenID;
      fresh.Avatar = wx->AvatarUrl;
      fresh.Gender = wx->Gender;
      fresh.Nickname = wx->NickName;
      auto inserted = model::user::InsertSignedIn(ctx_, tx, fresh);
      if (!inserted) {
        // Another first sign-in of this open id committed its row while this
        // insert waited on the key: the transaction runs again and reads it.
        if (!lost_race && platform::sql::IsDuplicateKey(inserted.error())) {
          lost_race = true;
          return inserted.error();
        }
        VX_LOG_ERROR_CTX(ctx_, "insert user: {}", inserted.error().message());
        return inserted.error();
      }
      user = model::User{};
      if (platform::Error reread = model::user::FindByOpenId(ctx_, tx, wx->OpenID, true, user)) {
        VX_LOG_ERROR_CTX(ctx_, "read new user: {}", reread.message());
        return reread;
      }
    } else if (err) {
      VX_LOG_ERROR_CTX(ctx_, "read user by openid: {}", err.message());
      return err;
    }

    user_info.Id = user.Id;
    user_info.Username = user.Username;
    user_info.Nickname = user.Nickname;
    user_info.Mobile = user.Mobile;
    user_info.Gender = user.Gender;
    user_info.Avatar = user.Avatar;
    user_info.Birthday = user.Birthday;

    user.LastLoginIp = "";
    user.LastLoginTime = utils::GetTimestamp();
    auto updated = model::user::UpdateSignedIn(ctx_, tx, user);
    if (!updated) {
      VX_LOG_ERROR_CTX(ctx_, "update user: {}", updated.error().message());
      return updated.error();
    }
    return {};
  };
  platform::Error tx_err = svc_.SqlConn.Transact(find_or_create);
  if (tx_err && lost_race) {
    user_info = {};
    user = model::User{};
    tx_err = svc_.SqlConn.Transact(find_or_create);
  }
  if (tx_err) {
    return platform::Fail(tx_err);
  }

  // The issue time is taken first: the key's lifetime, counted from its
  // write, then ends no earlier than the token.
  const std::int64_t iat = utils::GetTimestamp();
  if (platform::Error err = svc_.SetSessionKey(user.Id, wx->SessionKey)) {
    VX_LOG_ERROR_CTX(ctx_, "store session key of user {}: {}", user.Id, err.message());
    return platform::Fail(err);
  }

  const auto& jwt = svc_.Config.JwtAuth;
  auto token = CreateJWT(iat, jwt.AccessSecret, {{std::string(auth::kUserIdClaim), boost::json::value(user.Id)}},
                         jwt.AccessExpire);
  if (!token) {
    VX_LOG_ERROR_CTX(ctx_, "sign token: {}", token.error().message());
    return platform::Fail(token.error());
  }

  types::LoginByWeixinResponse resp;
  resp.Token = std::move(*token);
  resp.UserInfo = std::move(user_info);
  return resp;
}

}  // namespace logic
