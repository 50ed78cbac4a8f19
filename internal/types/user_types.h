#pragma once

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/record.h"

namespace types {

// POST /api/user/bindMobile: the encrypted phone record WeChat handed to the
// mini-program, both Base64.
struct BindMobileRequest {
  std::string Iv;
  std::string EncryptedData;

  static constexpr std::array kFields = {platform::FieldSpec{"iv"}, platform::FieldSpec{"encryptedData"}};
};
BOOST_DESCRIBE_STRUCT(BindMobileRequest, (), (Iv, EncryptedData))

// The data of a successful binding.
struct BindMobileResult {
  std::int64_t Id = 0;
  std::string Mobile;

  static constexpr std::array kFields = {platform::FieldSpec{"id"}, platform::FieldSpec{"mobile"}};
};
BOOST_DESCRIBE_STRUCT(BindMobileResult, (), (Id, Mobile))

// GET /api/user/info: the user row merged with the ERP's record of the same
// mobile number.
struct InfoResponse {
  std::int64_t Id = 0;
  std::string Mobile;
  std::string Username;
  std::string Cityname;
  std::string Nickname;
  std::int64_t Gender = 0;
  std::string Avatar;
  std::int64_t Birthday = 0;
  std::int64_t ErpRoleType = 0;

  static constexpr std::array kFields = {
      platform::FieldSpec{"id"},       platform::FieldSpec{"mobile"}, platform::FieldSpec{"username"},
      platform::FieldSpec{"cityname"}, platform::FieldSpec{"nickname"}, platform::FieldSpec{"gender"},
      platform::FieldSpec{"avatar"},   platform::FieldSpec{"birthday"}, platform::FieldSpec{"erpRoleType"}};
};
BOOST_DESCRIBE_STRUCT(InfoResponse, (),
                      (Id, Mobile, Username, Cityname, Nickname, Gender, Avatar, Birthday, ErpRoleType))

// GET /api/user/share/jzQrcode: where the code image was saved.
struct JzQrcodeResponse {
  std::int64_t Id = 0;
  std::string FileId;

  static constexpr std::array kFields = {platform::FieldSpec{"id"}, platform::FieldSpec{"fileId"}};
};
BOOST_DESCRIBE_STRUCT(JzQrcodeResponse, (), (Id, FileId))

}  // namespace types
