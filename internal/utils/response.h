#pragma once

#include <boost/describe.hpp>

#include <array>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/json/encode.h"

namespace utils {

// Writes {"code":..,"msg":..,"data":..}; write_data writes the data value.
template <class WriteData>
void WriteEnvelope(platform::json::Writer& w, long long code, std::string_view msg, WriteData&& write_data) {
  w.BeginObject();
  w.Key("code").Int(code);
  w.Key("msg").String(msg);
  w.Key("data");
  write_data();
  w.EndObject();
}

// The reply envelope: {"code":..,"msg":..,"data":..}, always all three keys.
// Data holds any JSON-writable value, encoded when it is set (a value may be
// a view of the caller's, and encoding costs less than a copy); empty means
// null. The envelope itself is written straight into the reply body.
//
//   auto env = utils::ReturnHTTPSuccess(result);          // code 200
//   auto env = utils::ReturnHTTPFail(err);                // code 500, data null
//   utils::Response empty;                                // code 0, "", null
struct Response {
  long long Code = 0;
  std::string Msg;
  platform::json::RawJson Data;

  static constexpr std::array kFields = {platform::FieldSpec{"code"}, platform::FieldSpec{"msg"},
                                         platform::FieldSpec{"data", true}};

  // Sets Data from any JSON-writable value.
  template <class T>
  void SetData(const T& value) {
    Data = platform::json::ToRaw(value);
  }

  void WriteJson(platform::json::Writer& w) const {
    WriteEnvelope(w, Code, Msg, [&] { platform::json::Put(w, Data); });
  }

  friend bool operator==(const Response&, const Response&) = default;
};
BOOST_DESCRIBE_STRUCT(Response, (), (Code, Msg, Data))

template <class T>
Response ReturnHTTPSuccess(const T& data) {
  Response r;
  r.Code = 200;
  r.SetData(data);
  return r;
}
// Success with null data.
Response ReturnHTTPSuccess();
Response ReturnHTTPFail(const platform::Error& err);
Response ReturnHTTPUnauthorized(const platform::Error& err);

}  // namespace utils
