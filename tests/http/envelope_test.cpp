#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/handler/reply.h"
#include "internal/utils/response.h"
#include "platform/base/datetime.h"
#include "platform/http/reply.h"
#include "platform/json/encode.h"

namespace {

struct Item {
  long long Id = 0;
  std::string Name;
  platform::DateTime At;
  std::map<std::string, long long> Totals;
};
BOOST_DESCRIBE_STRUCT(Item, (), (Id, Name, At, Totals))

std::vector<Item> Sample() {
  return {{1, "<a>", platform::FromLocal(2024, 5, 1, 9, 30, 0), {{"z", 1}, {"a", 2}}}, {2, "b\"", {}, {}}};
}

std::string Body(const utils::Response& env) {
  platform::http::ResponseWriter w;
  handler::ReplyEnvelope(w, env);
  return w.Body();
}

// The envelope is written into the reply body around its data, however the
// data was handed over, and the wrapping style writes it around the logic's
// value without building an envelope first: each gives the same bytes.
TEST(Envelope, DataGivesTheSameReplyHoweverItIsHandedOver) {
  const std::vector<Item> kept = Sample();
  const std::string data = platform::json::Marshal(kept);
  const std::string want = R"({"code":200,"msg":"","data":)" + data + "}";

  const utils::Response from_temporary = utils::ReturnHTTPSuccess(Sample());
  const utils::Response from_kept = utils::ReturnHTTPSuccess(kept);
  utils::Response from_raw = utils::ReturnHTTPSuccess();
  from_raw.Data = platform::json::RawJson(data);
  const utils::Response* envelopes[] = {&from_temporary, &from_kept, &from_raw};
  for (const utils::Response* env : envelopes) {
    EXPECT_EQ(Body(*env), want);
    EXPECT_EQ(platform::json::Marshal(*env), want);
    const utils::Response copy = *env;
    EXPECT_EQ(Body(copy), want);
    EXPECT_TRUE(copy == from_kept);
  }

  utils::Response changed = utils::ReturnHTTPSuccess(Sample());
  changed.SetData(std::string("other"));
  EXPECT_FALSE(changed == from_kept);
  EXPECT_EQ(Body(changed), R"({"code":200,"msg":"","data":"other"})");

  platform::http::ResponseWriter direct;
  handler::ReplyWrapped(direct, platform::Result<std::vector<Item>>(Sample()));
  EXPECT_EQ(direct.Body(), want);

  // The wrapping style nests an envelope as data.
  platform::http::ResponseWriter w;
  handler::ReplyWrapped(w, platform::Result<utils::Response>(utils::ReturnHTTPSuccess(Sample())));
  EXPECT_EQ(w.Body(), R"({"code":200,"msg":"","data":)" + want + "}");
  EXPECT_EQ(w.SentHeaders().Get("Content-Type"), "application/json");
}

TEST(Envelope, NullDataAndFailures) {
  EXPECT_EQ(Body(utils::Response{}), R"({"code":0,"msg":"","data":null})");
  EXPECT_EQ(Body(utils::ReturnHTTPFail(platform::Error(std::string("x<y")))),
            R"({"code":500,"msg":"x\u003cy","data":null})");
  utils::Response failed = utils::ReturnHTTPFail(platform::Error(std::string("erp down")));
  failed.SetData(Sample());
  EXPECT_EQ(Body(failed), R"({"code":500,"msg":"erp down","data":)" + platform::json::Marshal(Sample()) + "}");
  utils::Response empty_raw = utils::ReturnHTTPSuccess();
  empty_raw.Data = platform::json::RawJson("");
  EXPECT_EQ(Body(empty_raw), R"({"code":200,"msg":"","data":null})");
  EXPECT_TRUE(empty_raw == utils::ReturnHTTPSuccess());
}

}  // namespace
