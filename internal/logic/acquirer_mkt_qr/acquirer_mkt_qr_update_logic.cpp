/*
 * Saves the caller's QR settings from a JSON body. The body is decoded field by field into a
 * record, the caller is checked either as an ERP user or by a part-time application, and the
 * record then updates the caller's live row or is inserted as a new one. Values the caller may not
 * choose are overwritten after decoding, so the order of these steps matters. Failures at each
 * stage come back as a failure envelope.
 */
#include "internal/logic/acquirer_mkt_qr/acquirer_mkt_qr_update_logic.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <type_traits>

#include "internal/logic/acquirer_mkt_qr/messages.h"
#include "internal/svc/service_context.h"
#include "model/record_lookups.h"
#include "model/user_model.h"
#include "model/vorlix_acquirer_mkt_qr_model.h"
#include "platform/base/datetime.h"
#include "platform/base/record.h"
#include "platform/log/log.h"
#include "platform/sql/conn.h"

namespace logic {

namespace {

// The default covers the signed, unsigned and floating number kinds. A null would land there too,
// but null is dealt with before this is called.
const char* KindOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    default:
      return "number";
  }
}

// Converts one JSON value to the type of the record member it is meant for, chosen at compile
// time. On a mismatch it returns an error naming the key and leaves the member as it was.
template <class M>
platform::Error DecodeField(const boost::json::value& v, const std::string& key, M& out) {
  auto mismatch = [&](const char* want) {
    return platform::Error("json: cannot unmarshal " + std::string(KindOf(v)) + " into field " + key + " of type " +
                           want);
  };
  if constexpr (std::is_same_v<M, std::int64_t>) {
    // A number with a fraction or exponent parses as a double, so 5 is accepted here while 5.0 and
    // 1e2 end in the mismatch below.
    if (v.is_int64()) {
      out = v.get_int64();
      return {};
    }
    // The parser picks the unsigned kind only for values above the int64 range, such as
    // 9223372036854775808, so this is an overflow and the message shows the number.
    if (v.is_uint64()) {
      return platform::Error("json: cannot unmarshal number " + std::to_string(v.get_uint64()) + " into field " +
                             key + " of type int64");
    }
    return mismatch("int64");
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!v.is_string()) {
      return mismatch("string");
    }
    out = std::string(v.get_string());
    return {};
  } else if constexpr (std::is_same_v<M, platform::DateTime>) {
    if (!v.is_string()) {
      return mismatch("time");
    }
    auto t = platform::ParseRfc3339(v.get_string());
    if (!t) {
      return platform::Error("parsing time \"" + std::string(v.get_string()) + "\" as RFC 3339: cannot parse");
    }
    out = *t;
    return {};
  } else {
    // The condition depends on M, so it fails the build only when the record gains a member of a
    // type not handled above.
    static_assert(sizeof(M) == 0, "unsupported field type");
  }
}

}  // namespace

platform::Result<model::VorlixAcquirerMktQrOrm> DecodeAcquirerMktQr(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value dom = boost::json::parse(body, ec);
  if (ec) {
    // A blank body fails to parse as well and gets its own message: two spaces give the
    // end-of-input text, while a lone "{" gives "invalid JSON".
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return platform::Fail("unexpected end of JSON input");
    }
    return platform::Fail("invalid JSON: " + ec.message());
  }
  model::VorlixAcquirerMktQrOrm rec;
  if (dom.is_null()) {
    return rec;  // a literal null leaves every field zero
  }
  if (!dom.is_object()) {
    return platform::Fail("json: cannot unmarshal " + std::string(KindOf(dom)) + " into the QR settings object");
  }
  const auto& obj = dom.get_object();
  platform::Error err;
  platform::ForEachField(rec, [&](const platform::FieldInfo& f, auto& member) {
    // The visit can't be broken off from inside, so after the first error the remaining fields are
    // skipped and that error is kept.
    if (err) {
      return;
    }
    // The loop runs over the record's fields, not the body's keys, so unknown keys are ignored and
    // a key must match exactly, case included.
    auto it = obj.find(f.key);
    if (it == obj.end() || it->value().is_null()) {
      return;  // missing keys keep their zero values
    }
    err = DecodeField(it->value(), f.key, member);
  });
  if (err) {
    return platform::Fail(err);
  }
  return rec;
}

utils::Response AcquirerMktQrUpdateLogic::AcquirerMktQrUpdate(const platform::http::Request& r) const {
  std::int64_t uid = svc_.GetUserIdByJwt(ctx_);
  // The body is fully read before the handler runs, so there is no read error here.
  auto decoded = DecodeAcquirerMktQr(r.body);
  if (!decoded) {
    VX_LOG_ERROR_CTX(ctx_, "{}", decoded.error().message());
    return utils::ReturnHTTPFail(decoded.error());
  }
  model::VorlixAcquirerMktQrOrm rec = std::move(*decoded);

  auto user = model::GetVorliUserInfo(uid, svc_.DB);
  if (!user) {
    VX_LOG_ERROR_CTX(ctx_, "{}", user.error().message());
    return utils::ReturnHTTPFail(user.error());
  }
  // A caller with an ERP id must be found in the ERP; one without it needs a part-time application
  // instead.
  if (!user->ErpId.empty()) {
    auto mk = model::GetErpUser("", user->ErpId, *svc_.Transformer);
    if (!mk) {
      VX_LOG_ERROR_CTX(ctx_, "{}", mk.error().message());
      return utils::ReturnHTTPFail(mk.error());
    }
    // An unknown user comes back as an empty result and not as an error, so it needs its own test.
    if (mk->empty()) {
      return utils::ReturnHTTPFail(platform::Error(std::string(kMsgMkUserNotFound)));
    }
  } else {
    auto part_time = model::GetPartTimeOrmByUserId(uid, svc_.DB);
    if (!part_time) {
      VX_LOG_ERROR_CTX(ctx_, "{}", part_time.error().message());
      return utils::ReturnHTTPFail(part_time.error());
    }
    if (part_time->Id == 0) {
      return utils::ReturnHTTPFail(platform::Error(std::string(kMsgApplyPartTimeFirst)));
    }
    // For part-time callers these two values replace whatever the body said; ERP users keep the
    // ones they sent.
    rec.QudaoId = kDefaultQudaoId;
    rec.ActivityId = 0;
  }
  // The row always belongs to the caller named by the token.
  rec.UserId = uid;

  // The lambda reports lookup and write failures by replacing this reply and returning an empty
  // Error, so success is what remains if nothing replaces it.
  utils::Response reply = utils::ReturnHTTPSuccess();
  // Saves of one caller run one at a time (the caller's user row is held from
  // the lookup to the write, after the ERP call), so of two first saves sent
  // together the later one finds the row the first inserted and updates it.
  platform::Error tx_err = svc_.SqlConn.Transact([&](const platform::sql::Session& tx) -> platform::Error {
    if (platform::Error err = model::LockUserRow(tx, uid)) {
      return err;
    }
    model::VorlixAcquirerMktQrOrm existing;
    auto found = model::mkt_qr::FindLive(ctx_, svc_.DB, uid, existing);
    if (!found) {
      VX_LOG_ERROR_CTX(ctx_, "{}", found.error().message());
      reply = utils::ReturnHTTPFail(found.error());
      return {};
    }
    // The row is chosen by the key just looked up, not by an Id in the body.
    if (existing.Id != 0) {
      rec.LastUpdateTime = platform::DateTime::Now();
      rec.LastUpdateBy = uid;
      auto updated = model::mkt_qr::UpdateById(ctx_, svc_.DB, existing.Id, rec);
      if (!updated) {
        VX_LOG_ERROR_CTX(ctx_, "{}", updated.error().message());
        reply = utils::ReturnHTTPFail(updated.error());
      }
      return {};
    }
    // The clock is read once so that a new row has equal creation and update times.
    auto now = platform::DateTime::Now();
    rec.Id = 0;  // the table assigns the key, whatever the body said
    rec.LastUpdateBy = uid;
    rec.LastUpdateTime = now;
    rec.CreateBy = uid;
    rec.CreateTime = now;
    rec.DelFlag = model::kDelFlagLive;
    // A first save starts with the placeholder, even if the body carried a Qr value.
    rec.Qr = std::string(kPlaceholderQr);
    if (auto inserted = model::mkt_qr::Insert(ctx_, svc_.DB, rec); !inserted) {
      reply = utils::ReturnHTTPFail(inserted.error());
    }
    return {};
  });
  // Set when the user row can't be locked or the transaction itself fails; it takes precedence
  // over the reply.
  if (tx_err) {
    VX_LOG_ERROR_CTX(ctx_, "{}", tx_err.message());
    return utils::ReturnHTTPFail(tx_err);
  }
  return reply;
}

}  // namespace logic
