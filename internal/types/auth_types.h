#pragma once

#include <boost/describe.hpp>
#include <boost/json/conversion.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// POST /api/auth/loginByWeixin: the login code the mini-program got from
// WeChat.
struct LoginByWeixinRequest {
  std::string Code;

  static constexpr std::array kFields = {platform::FieldSpec{"code"}};
};
BOOST_DESCRIBE_STRUCT(LoginByWeixinRequest, (), (Code))

// WeChat's answer to the code exchange. errcode is absent (or 0) on success.
struct WXLoginResponse {
  std::string OpenID;
  std::string SessionKey;
  std::string UnionID;
  std::int64_t ErrCode = 0;
  std::string ErrMsg;
};

// Decodes WeChat's JSON: unknown keys are ignored, absent or null keys keep
// their zero value, a value of another JSON type is an error.
inline boost::system::result<WXLoginResponse> tag_invoke(boost::json::try_value_to_tag<WXLoginResponse>,
                                                         const boost::json::value& jv) {
  const boost::json::object* obj = jv.if_object();
  if (obj == nullptr) {
    return boost::system::error_code(boost::json::error::not_object);
  }
  WXLoginResponse out;
  boost::json::error code{};
  auto text = [&](const char* key, std::string& dest) {
    const boost::json::value* v = obj->if_contains(key);
    if (v == nullptr || v->is_null()) {
      return;
    }
    if (!v->is_string()) {
      code = boost::json::error::not_string;
      return;
    }
    dest = std::string(v->get_string());
  };
  text("openid", out.OpenID);
  text("session_key", out.SessionKey);
  text("unionid", out.UnionID);
  text("errmsg", out.ErrMsg);
  if (const boost::json::value* v = obj->if_contains("errcode"); v != nullptr && !v->is_null()) {
    if (v->is_int64()) {
      out.ErrCode = v->get_int64();
    } else if (v->is_uint64()) {
      out.ErrCode = static_cast<std::int64_t>(v->get_uint64());
    } else {
      code = boost::json::error::not_number;
    }
  }
  if (code != boost::json::error{}) {
    return boost::system::error_code(code);
  }
  return out;
}

struct WXWatermark {
  std::string AppID;
  std::int64_t TimeStamp = 0;
};

// The result of the code exchange inside the service (never sent to a
// client). Only OpenID and SessionKey are ever set.
struct WXUserInfo {
  std::string OpenID;
  std::string SessionKey;
  std::string NickName;
  std::string AvatarUrl;
  std::int64_t Gender = 0;
  std::string Country;
  std::string Province;
  std::string City;
  std::string UnionID;
  std::string Language;
  WXWatermark Watermark;
};

// The signed-in user. Every key is always written; the ERP fields are never
// filled at sign-in.
struct AuthUserInfo {
  std::int64_t Id = 0;
  std::string Mobile;
  std::string Username;
  std::string Nickname;
  std::int64_t Gender = 0;
  std::string Avatar;
  std::int64_t Birthday = 0;
  std::int64_t ErpRoleType = 0;
  std::string ErpRole;
  std::string MkId;

  static constexpr std::array kFields = {
      platform::FieldSpec{"id"},     platform::FieldSpec{"mobile"},   platform::FieldSpec{"username"},
      platform::FieldSpec{"nickname"}, platform::FieldSpec{"gender"}, platform::FieldSpec{"avatar"},
      platform::FieldSpec{"birthday"}, platform::FieldSpec{"erp_role_type"}, platform::FieldSpec{"erp_role"},
      platform::FieldSpec{"mk_id"}};
};
BOOST_DESCRIBE_STRUCT(AuthUserInfo, (),
                      (Id, Mobile, Username, Nickname, Gender, Avatar, Birthday, ErpRoleType, ErpRole, MkId))

struct LoginByWeixinResponse {
  std::string Token;
  AuthUserInfo UserInfo;

  static constexpr std::array kFields = {platform::FieldSpec{"token"}, platform::FieldSpec{"userInfo"}};
};
BOOST_DESCRIBE_STRUCT(LoginByWeixinResponse, (), (Token, UserInfo))

}  // namespace types
