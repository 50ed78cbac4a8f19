#pragma once

#include <cstdint>
#include <string>

#include "platform/base/datetime.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"

// The records of the five tables. Members are named as the fields are known
// across the service (spelling included); the snake case of each name is its
// column and its JSON key.
namespace model {

using platform::DateTime;
using platform::Nullable;

// "vorlix_user". The SQL layer and the mapper read and write it with this
// one record (UserOrm is its mapper name). The table also has del_flag,
// which the record does not carry.
struct User {
  std::string Mobile;
  std::string Avatar;
  std::string WeixinOpenid;
  std::string Password;
  std::int64_t Birthday = 0;
  std::int64_t RegisterTime = 0;
  std::int64_t LastLoginTime = 0;
  std::string Nickname;
  std::int64_t Id = 0;
  std::string ErpId;
  std::string Username;
  std::int64_t Gender = 0;
  std::int64_t UserLevelId = 0;
  std::string RegisterIp;
  std::string LastLoginIp;

  static std::string TableName() { return "vorlix_user"; }
  friend bool operator==(const User&, const User&) = default;
};
BOOST_DESCRIBE_STRUCT(User, (), (Mobile, Avatar, WeixinOpenid, Password, Birthday, RegisterTime, LastLoginTime,
                                 Nickname, Id, ErpId, Username, Gender, UserLevelId, RegisterIp, LastLoginIp))
using UserOrm = User;

// "vorlix_mkt_part_time_user" (part-time applications), one record for
// both storage paths (VorlixMktPartTimeOrm is its mapper name).
struct VorlixMktPartTimeUser {
  std::string CheckDesc;
  std::int64_t UserId = 0;
  std::int64_t DelFlag = 0;
  std::string Name;
  std::int64_t Sex = 0;
  std::int64_t CheckState = 0;
  DateTime CreateTime;
  DateTime LastUpdateTime;
  std::string LastUpdateBy;
  std::int64_t Id = 0;
  std::string IponeNumber;
  std::int64_t Target = 0;
  std::string MkId;
  std::int64_t CityId = 0;
  std::string CreateBy;

  static std::string TableName() { return "vorlix_mkt_part_time_user"; }
  friend bool operator==(const VorlixMktPartTimeUser&, const VorlixMktPartTimeUser&) = default;
};
BOOST_DESCRIBE_STRUCT(VorlixMktPartTimeUser, (),
                      (CheckDesc, UserId, DelFlag, Name, Sex, CheckState, CreateTime, LastUpdateTime, LastUpdateBy,
                       Id, IponeNumber, Target, MkId, CityId, CreateBy))
using VorlixMktPartTimeOrm = VorlixMktPartTimeUser;

// "vorlix_acquirer_student": the captured leads.
struct VorlixAcquirerStudent {
  Nullable<std::string> StuLinkPerson;
  Nullable<std::string> StuPhone;
  Nullable<DateTime> CreateTime;
  Nullable<DateTime> CheckTime;
  Nullable<std::string> CheckBy;
  Nullable<std::string> MkId;
  Nullable<std::int64_t> UserId;
  Nullable<std::string> Address;
  // Uses the kCheckState codes. Unlike a part-time application, a lead has no CheckDesc member, so
  // a rejection carries no reason in this record.
  Nullable<std::int64_t> CheckState;
  // Id, AgeGroup and DelFlag are the members here that cannot express null. In a fresh record all
  // three are 0, which for DelFlag means a live row.
  std::int64_t Id = 0;
  Nullable<std::int64_t> PartTimeUserId;
  Nullable<std::string> StuName;
  std::int64_t AgeGroup = 0;
  Nullable<std::int64_t> SchId;
  std::int64_t DelFlag = 0;
  Nullable<std::int64_t> NetworkDetailId;
  Nullable<std::int64_t> ActiveId;

  friend bool operator==(const VorlixAcquirerStudent&, const VorlixAcquirerStudent&) = default;
};
BOOST_DESCRIBE_STRUCT(VorlixAcquirerStudent, (),
                      (StuLinkPerson, StuPhone, CreateTime, CheckTime, CheckBy, MkId, UserId, Address, CheckState, Id,
                       PartTimeUserId, StuName, AgeGroup, SchId, DelFlag, NetworkDetailId, ActiveId))

// "vorlix_acquirer_attendance_record": one row per staff member and day.
struct VorlixAcquirerAttendanceRecord {
  Nullable<DateTime> Date;
  Nullable<std::int64_t> UserId;
  Nullable<std::string> StartLat;
  Nullable<std::string> StartAddress;
  Nullable<std::string> EndAddress;
  Nullable<DateTime> StartTime;
  // StartTime and EndTime are nullable separately, so a row can hold a start without an end.
  Nullable<DateTime> EndTime;
  // Nullable here, whereas the lead and part-time records hold a plain integer. A null is distinct
  // from kDelFlagLive, so code comparing the two must allow for it.
  Nullable<std::int64_t> DelFlag;
  std::int64_t Id = 0;
  Nullable<std::string> EndLat;
  Nullable<DateTime> CreateTime;

  static std::string TableName() { return "vorlix_acquirer_attendance_record"; }
  friend bool operator==(const VorlixAcquirerAttendanceRecord&, const VorlixAcquirerAttendanceRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(VorlixAcquirerAttendanceRecord, (),
                      (Date, UserId, StartLat, StartAddress, EndAddress, StartTime, EndTime, DelFlag, Id, EndLat,
                       CreateTime))

// "vorlix_acquirer_mkt_qr": lead-capture QR settings, one row per staff
// member. The columns are described once; F gives every column but id its
// form: Nullable in VorlixAcquirerMktQr (which only feeds the column lists),
// the plain value in VorlixAcquirerMktQrOrm (read and written by the mapper,
// and the JSON of the QR-settings routes).
template <template <class> class F>
struct AcquirerMktQrColumns {
  F<std::int64_t> SchoolId{};
  F<std::string> Qr{};
  F<std::int64_t> LastUpdateBy{};
  std::int64_t Id = 0;
  F<std::int64_t> UserId{};
  F<std::int64_t> ActivityId{};
  F<std::int64_t> CreateBy{};
  F<DateTime> LastUpdateTime{};
  F<std::int64_t> QudaoId{};
  F<std::int64_t> DelFlag{};
  F<DateTime> CreateTime{};

  static std::string TableName() { return "vorlix_acquirer_mkt_qr"; }
  friend bool operator==(const AcquirerMktQrColumns&, const AcquirerMktQrColumns&) = default;

  BOOST_DESCRIBE_CLASS(AcquirerMktQrColumns, (),
                       (SchoolId, Qr, LastUpdateBy, Id, UserId, ActivityId, CreateBy, LastUpdateTime, QudaoId,
                        DelFlag, CreateTime),
                       (), ())
};

template <class T>
using PlainColumn = T;

using VorlixAcquirerMktQr = AcquirerMktQrColumns<Nullable>;
using VorlixAcquirerMktQrOrm = AcquirerMktQrColumns<PlainColumn>;

// check_state: one code set for part-time applications and leads.
inline constexpr std::int64_t kCheckStateSubmitted = 54;  // waiting for review
// The untreated codes are 54, 56 and 59. They are not a contiguous range: a test for 54 to 59
// would also take in 57 (approved) and 58 (rejected), so compare against the single values.
inline constexpr std::int64_t kCheckStateUntreated56 = 56;  // counted with 54
inline constexpr std::int64_t kCheckStateApproved = 57;
inline constexpr std::int64_t kCheckStateRejected = 58;  // check_desc holds the reason
inline constexpr std::int64_t kCheckStateUntreated59 = 59;  // counted with 54

// del_flag: 0 marks a live row.
inline constexpr std::int64_t kDelFlagLive = 0;

}  // namespace model
