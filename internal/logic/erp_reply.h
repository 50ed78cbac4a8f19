#pragma once

#include "internal/utils/response.h"
#include "platform/base/error.h"
#include "transform/json.h"

namespace logic {

// The lookups pass the ERP's answer through unchanged: its JSON, as the ERP
// schema writes it, becomes the envelope's data; a failed call answers with
// the envelope of its error.
template <class Message>
platform::Result<utils::Response> ErpReply(const platform::Result<Message>& res) {
  if (!res) {
    return utils::ReturnHTTPFail(res.error());
  }
  utils::Response env = utils::ReturnHTTPSuccess();
  env.Data = platform::json::RawJson(transform::ToJson(*res));
  return env;
}

}  // namespace logic
