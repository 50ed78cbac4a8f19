#pragma once

#include <cstdint>

#include "model/records.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/sql/orm.h"

// The statements of "vorlix_acquirer_mkt_qr" (lead-capture QR settings, one
// live row per staff member), run through the mapper. Each takes the
// request's context first: its deadline bounds the statement through the
// call deadline that the server sets for the request's thread.
namespace model::mkt_qr {

// The user's live settings (user_id and del_flag 0) into out. No row: false
// and a zero record; on an error out is as the mapper left it.
platform::Result<bool> FindLive(const platform::Context& ctx, const platform::sql::Engine& db, std::int64_t user_id,
                                VorlixAcquirerMktQrOrm& out);

// Writes every column of rec but id into the row with the id.
platform::Result<platform::sql::ExecResult> UpdateById(const platform::Context& ctx, const platform::sql::Engine& db,
                                                       std::int64_t id, const VorlixAcquirerMktQrOrm& rec);

// A new row; with Id 0 the table assigns the key, written back into rec.
platform::Result<platform::sql::ExecResult> Insert(const platform::Context& ctx, const platform::sql::Engine& db,
                                                   VorlixAcquirerMktQrOrm& rec);

}  // namespace model::mkt_qr
