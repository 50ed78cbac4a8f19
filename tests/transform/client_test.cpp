#include "transformclient/transform.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/rpc/standin.h"
#include "transform/json.h"

namespace {

using platform::Context;
using platform::rpc::Client;
using platform::rpc::RpcClientConf;
using testsupport::ErpStandin;
using transformclient::Transform;

// Every method answers a reply that names it, so a mixed-up path shows.
constexpr const char* kFixture = R"({
  "GetUser": {"reply": {"userName": "GetUser"}},
  "ParseToken": {"reply": {"UserId": "ParseToken"}},
  "GetErpCityTree": {"reply": {"nodes": [{"text": "GetErpCityTree"}]}},
  "LoadOptionset": {"reply": {"mapList": {"m": "LoadOptionset"}}},
  "GetSchoolIds": {"reply": {"mapList": {"GetSchoolIds": 5}}},
  "GetCityIds": {"reply": {"mapList": {"GetCityIds": 6}}},
  "PostExcelLog": {"reply": {"Status": 7}},
  "GetErpOptionset": {"reply": {"name": "GetErpOptionset"}},
  "GetDataPermission": {"reply": {"mapList": {"m": "GetDataPermission"}}},
  "GetErpMktNetWorkDetailTree": {"reply": {"nodes": [{"text": "GetErpMktNetWorkDetailTree"}]}},
  "GetErpOrganSchPerByUserId": {"reply": {"school": [{"name": "GetErpOrganSchPerByUserId"}]}},
  "GetErpRole": {"reply": {"role": "GetErpRole"}},
  "GetErpSchool": {"reply": {"school": [{"name": "GetErpSchool"}]}},
  "GetErpActive": {"reply": {"active": [{"ma_name": "GetErpActive"}]}}
})";

// The JSON of a result, or "error: <text>".
template <class T>
std::string Show(const platform::Result<T>& r) {
  // Success and failure both become text, so a table row compares one string whatever the reply
  // type, and an unexpected failure prints its message in the mismatch.
  return r ? transform::ToJson(*r) : "error: " + r.error().message();
}

// One row per client method. Request and reply types differ from row to row, so each row hides
// them inside a callable that yields text.
struct Op {
  const char* method;
  std::function<std::string(const Transform&, const Context&)> call;
  const char* request;  // as the stand-in logs it
  // Compact form of the fixture's reply for the same method.
  const char* reply;
};

// Row order is call order, and the server's log is later matched to it by index. A new row needs a
// fixture entry under the same method name.
std::vector<Op> Ops() {
  using namespace transform;
  return {
      {"GetUser",
       [](const Transform& t, const Context& c) {
         UserRequest r;
         r.set_phone("138");
         return Show(t.GetUser(c, r));
       },
       R"({"phone":"138"})", R"({"userName":"GetUser"})"},
      {"ParseToken",
       [](const Transform& t, const Context& c) {
         TokenRequest r;
         r.set_token("tk");
         return Show(t.ParseToken(c, r));
       },
       R"({"token":"tk"})", R"({"UserId":"ParseToken"})"},
      {"GetErpCityTree", [](const Transform& t, const Context& c) { return Show(t.GetErpCityTree(c, Empty())); },
       "{}", R"({"nodes":[{"text":"GetErpCityTree"}]})"},
      {"LoadOptionset",
       [](const Transform& t, const Context& c) {
         OptionsetReq r;
         r.set_code("grade");
         return Show(t.LoadOptionset(c, r));
       },
       R"({"code":"grade"})", R"({"mapList":{"m":"LoadOptionset"}})"},
      {"GetSchoolIds",
       [](const Transform& t, const Context& c) {
         SchoolIdsReq r;
         r.add_names("a");
         r.add_names("b");
         return Show(t.GetSchoolIds(c, r));
       },
       R"({"names":["a","b"]})", R"({"mapList":{"GetSchoolIds":5}})"},
      {"GetCityIds",
       [](const Transform& t, const Context& c) {
         // Here names is a single string, while SchoolIdsReq holds a list: the log shows "a,b" for
         // this one and ["a","b"] for the other.
         CityIdsReq r;
         r.set_names("a,b");
         return Show(t.GetCityIds(c, r));
       },
       R"({"names":"a,b"})", R"({"mapList":{"GetCityIds":6}})"},
      {"PostExcelLog",
       [](const Transform& t, const Context& c) {
         ExcelLogReq r;
         // Generated setters are lower case, but the JSON keys keep the schema's spelling, hence
         // Module and DelFlag in the log.
         r.set_module("M");
         r.set_delflag("0");
         return Show(t.PostExcelLog(c, r));
       },
       R"({"Module":"M","DelFlag":"0"})", R"({"Status":7})"},
      {"GetErpOptionset",
       [](const Transform& t, const Context& c) {
         OptionCode r;
         r.set_code("subject");
         return Show(t.GetErpOptionset(c, r));
       },
       R"({"code":"subject"})", R"({"name":"GetErpOptionset"})"},
      {"GetDataPermission",
       [](const Transform& t, const Context& c) {
         DataPermissionReq r;
         r.set_rule_code("rc");
         r.set_user_id("u");
         return Show(t.GetDataPermission(c, r));
       },
       R"({"rule_code":"rc","user_id":"u"})", R"({"mapList":{"m":"GetDataPermission"}})"},
      {"GetErpMktNetWorkDetailTree",
       [](const Transform& t, const Context& c) { return Show(t.GetErpMktNetWorkDetailTree(c, Empty())); }, "{}",
       R"({"nodes":[{"text":"GetErpMktNetWorkDetailTree"}]})"},
      {"GetErpOrganSchPerByUserId",
       [](const Transform& t, const Context& c) {
         GetErpOrganSchPerByUserIdReq r;
         r.set_user_id("9001");
         return Show(t.GetErpOrganSchPerByUserId(c, r));
       },
       R"({"user_id":"9001"})", R"({"school":[{"name":"GetErpOrganSchPerByUserId"}]})"},
      {"GetErpRole",
       [](const Transform& t, const Context& c) {
         GetErpRoleReq r;
         r.set_mobile("139");
         return Show(t.GetErpRole(c, r));
       },
       R"({"mobile":"139"})", R"({"role":"GetErpRole"})"},
      {"GetErpSchool", [](const Transform& t, const Context& c) { return Show(t.GetErpSchool(c, Empty())); }, "{}",
       R"({"school":[{"name":"GetErpSchool"}]})"},
      {"GetErpActive",
       [](const Transform& t, const Context& c) {
         GetErpActiveReq r;
         // A 64-bit id is expected as a bare number, not as the quoted string of protobuf's
         // standard JSON mapping.
         r.set_sch_id(101);
         return Show(t.GetErpActive(c, r));
       },
       R"({"sch_id":101})", R"({"active":[{"ma_name":"GetErpActive"}]})"},
  };
}

// Gives null when the client cannot be made. ASSERT macros need a void function, so this one
// records the failure with EXPECT and leaves callers to assert the pointer before using it.
std::unique_ptr<Client> Connect(const ErpStandin& erp) {
  RpcClientConf conf;
  conf.Endpoints = {erp.Addr()};
  auto cli = Client::New(conf);
  EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().message());
  return cli ? std::move(*cli) : nullptr;
}

// Checks both ends: the reply proves the right answer came back, and the log proves which path and
// request were sent.
TEST(TransformClient, EachOperationReachesExactlyItsMethod) {
  ErpStandin erp(kFixture);
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  auto erp_client = transformclient::NewTransform(*cli);
  auto ops = Ops();
  for (const auto& op : ops) {
    // EXPECT keeps the loop going after a mismatch, so one bad row does not hide the rest.
    EXPECT_EQ(op.call(*erp_client, Context{}), op.reply) << op.method;
  }
  auto calls = erp.Calls();
  // Equal sizes rule out repeated or lost calls, and must hold before the loop below indexes both
  // lists.
  ASSERT_EQ(calls.size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    // An RPC path is "/package.Service/Method", so GetUser must arrive as
    // "/transform.Transform/GetUser".
    EXPECT_EQ(calls[i].at("method").as_string(), std::string("/transform.Transform/") + ops[i].method);
    // The comparison is on serialized text, so key order counts too: rule_code has to come before
    // user_id.
    EXPECT_EQ(boost::json::serialize(calls[i].at("request")), ops[i].request) << ops[i].method;
  }
}

TEST(TransformClient, FailedCallGivesOnlyTheError) {
  // The entry is keyed by method and has "fail" in place of "reply", so an empty request is enough
  // to trigger it.
  ErpStandin erp(R"({"GetErpRole": {"fail": {"code": "UNAVAILABLE", "message": "erp down"}}})");
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  auto erp_client = transformclient::NewTransform(*cli);
  auto r = erp_client->GetErpRole(Context{}, transform::GetErpRoleReq());
  ASSERT_FALSE(r.has_value());
  // The fixture spells the code UNAVAILABLE; the client's message carries it as "Unavailable",
  // followed by the server's text.
  EXPECT_EQ(r.error().message(), "rpc error: code = Unavailable desc = erp down");
}

TEST(TransformClient, RequestContextBoundsTheCallAndCarriesTheTrace) {
  // The 1500 ms delay lies between the caller's 200 ms and the client's own 2000 ms, so the call
  // can time out here just when the caller's deadline is honoured.
  ErpStandin erp(R"({"GetErpActive": {"delay_ms": 1500}})");
  auto cli = Connect(erp);  // Timeout 2000
  ASSERT_TRUE(cli);
  auto erp_client = transformclient::NewTransform(*cli);
  Context req;
  // The deadline is a point in time, not a duration, so it starts running down before the call is
  // made.
  req.deadline = Context::Clock::now() + std::chrono::milliseconds(200);
  req.trace_id = "trace-1";
  req.span_id = "span-1";
  auto r = erp_client->GetErpActive(req, transform::GetErpActiveReq());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().ends_with("context deadline exceeded")) << r.error().message();
  auto calls = erp.Calls();
  // The server logs the call although the client gave up on it, which is what makes the metadata
  // readable here.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("metadata").as_object().at("x-trace-id").as_string(), "trace-1");
  // At most 200 ms remain when the call is sent; the limit of 220 leaves a little slack yet would
  // still expose the client's default of 2000.
  EXPECT_LE(calls[0].at("timeout_ms").as_int64(), 220);
}

TEST(TransformClient, SampleFixtureAnswersTheCallersQuestions) {
  std::ifstream in(testsupport::RepoRoot() + "/tools/erp-standin/fixture.json");
  std::stringstream ss;
  ss << in.rdbuf();
  ErpStandin erp(ss.str());
  auto cli = Connect(erp);
  ASSERT_TRUE(cli);
  auto t = transformclient::NewTransform(*cli);
  transform::GetErpRoleReq by_mobile;
  by_mobile.set_mobile("13800000001");
  auto role = t->GetErpRole(Context{}, by_mobile);
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->user_id(), "9001");
  transform::GetErpRoleReq unknown;
  unknown.set_mobile("10000000000");
  // Not finding a person is a successful call with no fields set, so a caller must look at user_id
  // and not just at the Result.
  EXPECT_EQ(Show(t->GetErpRole(Context{}, unknown)), "{}") << "an unknown person is an empty reply";
  transform::GetErpOrganSchPerByUserIdReq perm;
  // The id from the role reply feeds the next request, so the fixture's role and school entries
  // have to agree on it.
  perm.set_user_id(role->user_id());
  auto schools = t->GetErpOrganSchPerByUserId(Context{}, perm);
  ASSERT_TRUE(schools.has_value());
  EXPECT_EQ(schools->school_size(), 2);
  auto tree = t->GetErpCityTree(Context{}, transform::Empty());
  ASSERT_TRUE(tree.has_value());
  // Asks just for a non-empty tree, so the sample may grow without touching this test.
  EXPECT_GT(tree->nodes_size(), 0);
}

}  // namespace
