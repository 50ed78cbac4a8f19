// JSON binding of a request body into described shapes: any body either
// binds or gives an error, and whatever binds encodes to JSON that binds
// again to the same encoding.
#include <boost/describe.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal/types/attendance_types.h"
#include "platform/base/datetime.h"
#include "platform/base/nullable.h"
#include "platform/base/record.h"
#include "platform/http/bind.h"
#include "platform/http/types.h"
#include "platform/json/encode.h"

namespace {

struct Inner {
  std::int32_t Id = 0;
  std::string Name;
  static constexpr std::array kFields = {platform::FieldSpec{"id"}, platform::FieldSpec{"name", true}};
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Id, Name))

struct Shape {
  bool Flag = false;
  std::string Text;
  std::int8_t Small = 0;
  std::uint16_t Port = 0;
  std::int64_t Big = 0;
  std::uint64_t Unsigned = 0;
  double Ratio = 0;
  platform::DateTime When;
  platform::Nullable<std::int64_t> MaybeId;
  std::optional<std::string> Note;
  std::vector<Inner> Items;
  std::map<std::string, std::int32_t> Counts;
  Inner Child;
  static constexpr std::array kFields = {
      platform::FieldSpec{"flag", true},  platform::FieldSpec{"text", true},  platform::FieldSpec{"small", true},
      platform::FieldSpec{"port", true},  platform::FieldSpec{"big", true},   platform::FieldSpec{"unsigned", true},
      platform::FieldSpec{"ratio", true}, platform::FieldSpec{"when", true},  platform::FieldSpec{"maybeId", true},
      platform::FieldSpec{"note", true},  platform::FieldSpec{"items", true}, platform::FieldSpec{"counts", true},
      platform::FieldSpec{"child", true}};
};
BOOST_DESCRIBE_STRUCT(Shape, (), (Flag, Text, Small, Port, Big, Unsigned, Ratio, When, MaybeId, Note, Items,
                                  Counts, Child))

platform::http::Request JsonRequest(std::string body) {
  platform::http::Request r;
  r.method = "POST";
  r.target = r.path = "/api/fuzz";
  r.headers.Set("Content-Type", "application/json; charset=utf-8");
  r.headers.Set("Content-Length", std::to_string(body.size()));
  r.body = std::move(body);
  return r;
}

// Binds body into T; on success its encoding must bind again and encode the
// same way.
template <class T>
void RoundTrip(std::string body) {
  T first;
  if (platform::http::Bind(JsonRequest(std::move(body)), first)) {
    return;
  }
  if constexpr (requires { first.Ratio; }) {
    // A number beyond double's range binds as infinity, which the writer
    // sends as null: that value cannot round-trip.
    if (!std::isfinite(first.Ratio)) {
      return;
    }
  }
  std::string once = platform::json::Marshal(first);
  if (once.find("\xEF\xBF\xBD") != std::string::npos) {
    // Invalid UTF-8 is written as U+FFFD, so distinct texts may meet.
    return;
  }
  T second;
  if (auto err = platform::http::Bind(JsonRequest(once), second)) {
    fuzz::Fail("encoding of a bound value does not bind", once + " -> " + err.message());
  }
  std::string twice = platform::json::Marshal(second);
  fuzz::Check(once == twice, "encoding changed after a second bind", once + " vs " + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  RoundTrip<Shape>(body);
  RoundTrip<types::PunchClockRequest>(body);
  return 0;
}
