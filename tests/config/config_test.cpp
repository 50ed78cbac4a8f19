/*
 * Checks how configuration text becomes a config::Config: which defaults fill absent keys, which
 * given values replace them, and the exact message for each refused text. Most tests start from
 * kMinimal, change it through Edit or by adding lines at its end, and load the result through
 * FromYaml. The refusals are a table that drives one parameterized test. The last tests cover JSON
 * input, the configuration file in etc, and taking the password out of a data source string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "platform/conf/load.h"

namespace {

// Only the required keys.
const std::string kMinimal = R"(Name: svc
Port: 8888
DataSource: u:p@tcp(127.0.0.1:3306)/db
Table: t
Transform:
  Endpoints:
    - 127.0.0.1:8081
Cache:
  - Host: 127.0.0.1:6379
Weixin:
  Appid: app
  Secret: weixin-secret
JwtAuth:
  AccessSecret: 12345678
  AccessExpire: 3600
)";

// The extension argument picks the format, as no file name is involved; the JSON test passes
// ".json" to the same loader.
platform::Result<config::Config> FromYaml(const std::string& text) {
  return platform::conf::LoadText<config::Config>(text, ".yaml");
}

// kMinimal with one piece of text replaced (the piece must be there).
std::string Edit(const std::string& from, const std::string& to) {
  std::string text = kMinimal;
  // Only the first match is replaced, so from must be long enough to name the intended place.
  size_t pos = text.find(from);
  // An ASSERT would not compile here, since it returns without a value. A missing piece therefore
  // marks the test as failed and the unedited text is returned.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(Config, DefaultsApplied) {
  auto c = FromYaml(kMinimal);
  // Stops before c is dereferenced without a value. The streamed message is evaluated only on
  // failure, so error() is not called on a good result.
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Name, "svc");
  EXPECT_EQ(c->Port, 8888);
  EXPECT_EQ(c->Host, "0.0.0.0");
  EXPECT_EQ(c->Mode, "pro");
  EXPECT_EQ(c->MaxConns, 10000);
  EXPECT_EQ(c->MaxBytes, 1048576);
  EXPECT_EQ(c->Timeout, 3000);
  EXPECT_EQ(c->CpuThreshold, 900);
  EXPECT_EQ(c->MaxWorkers, 1024);
  EXPECT_FALSE(c->Verbose);
  EXPECT_EQ(c->MetricsUrl, "");
  EXPECT_EQ(c->Prometheus.Host, "");
  EXPECT_EQ(c->Prometheus.Port, 9101);
  EXPECT_EQ(c->Prometheus.Path, "/metrics");
  EXPECT_EQ(c->Log.Mode, "console");
  EXPECT_EQ(c->Log.Path, "logs");
  EXPECT_EQ(c->Log.Level, "info");
  EXPECT_EQ(c->Log.StackCooldownMillis, 100);
  EXPECT_EQ(c->EffectiveLog().ServiceName, "svc");  // Name stands in for an empty ServiceName
  EXPECT_EQ(c->Transform.Timeout, 2000);
  EXPECT_EQ(c->Transform.Endpoints, (std::vector<std::string>{"127.0.0.1:8081"}));
  ASSERT_EQ(c->Cache.size(), 1u);
  EXPECT_EQ(c->Cache[0].Type, "node");
  EXPECT_FALSE(c->Cache[0].Tls);
  EXPECT_EQ(c->Cache[0].Weight, 100);
  EXPECT_EQ(c->Cache[0].Pass, "");
  EXPECT_EQ(c->Weixin.Endpoint, "https://api.weixin.qq.com");
  // The YAML value has no quotes and looks like a number, yet it must arrive as text, digit for
  // digit.
  EXPECT_EQ(c->JwtAuth.AccessSecret, "12345678");
  EXPECT_EQ(c->JwtAuth.AccessExpire, 3600);
}

TEST(Config, GivenValuesWin) {
  // kMinimal ends with a newline and the added keys start in column one, so they close the JwtAuth
  // block and land at the top level.
  auto c = FromYaml(kMinimal + R"(Host: 127.0.0.1
Mode: dev
MaxBytes: 0
CpuThreshold: 1000
Log: {ServiceName: other, Mode: file, Level: severe, Compress: true, KeepDays: 3}
Prometheus: {Host: 127.0.0.1, Port: 9200}
)");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Host, "127.0.0.1");
  EXPECT_EQ(c->Mode, "dev");
  // Zero is the lowest value in range and must be kept, not taken for an absent key and turned
  // into the default 1048576.
  EXPECT_EQ(c->MaxBytes, 0);
  EXPECT_EQ(c->CpuThreshold, 1000);
  EXPECT_EQ(c->EffectiveLog().ServiceName, "other");
  EXPECT_EQ(c->Log.Mode, "file");
  EXPECT_EQ(c->Log.Level, "severe");
  EXPECT_TRUE(c->Log.Compress);
  EXPECT_EQ(c->Log.KeepDays, 3);
  // A section given in part keeps the defaults of its other keys: Log was given here without Path.
  EXPECT_EQ(c->Log.Path, "logs");
  EXPECT_EQ(c->Prometheus.Port, 9200);
  EXPECT_EQ(c->Prometheus.Path, "/metrics");
}

TEST(Config, EtcdAndSeveralCacheNodes) {
  // Etcd takes the place of Endpoints because giving both is refused. The new lines keep the
  // two-space indent, so App and Token also stay inside Transform.
  auto c = FromYaml(Edit("  Endpoints:\n    - 127.0.0.1:8081\n",
                         "  Etcd:\n    Hosts: [127.0.0.1:2379, 127.0.0.1:2380]\n    Key: erp.rpc\n  App: a\n  Token: tk\n") +
                    "");
  ASSERT_TRUE(c) << c.error().message();
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma between the two hosts.
  EXPECT_EQ(c->Transform.Etcd.Hosts, (std::vector<std::string>{"127.0.0.1:2379", "127.0.0.1:2380"}));
  EXPECT_EQ(c->Transform.Etcd.Key, "erp.rpc");
  EXPECT_TRUE(c->Transform.Endpoints.empty());
  EXPECT_EQ(c->Transform.App, "a");
  EXPECT_EQ(c->Transform.Token, "tk");

  auto n = FromYaml(Edit("  - Host: 127.0.0.1:6379\n",
                         "  - Host: a:1\n    Type: cluster\n    Pass: pw\n    Tls: true\n    Weight: 5\n  - Host: b:2\n"));
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_EQ(n->Cache.size(), 2u);
  EXPECT_EQ(n->Cache[0].Type, "cluster");
  EXPECT_EQ(n->Cache[0].Pass, "pw");
  EXPECT_TRUE(n->Cache[0].Tls);
  EXPECT_EQ(n->Cache[0].Weight, 5);
  EXPECT_EQ(n->Cache[1].Host, "b:2");
  // Defaults are applied to each list element by itself: the second node gets 100 although the
  // first one set 5.
  EXPECT_EQ(n->Cache[1].Weight, 100);
}

// Each case is kMinimal with `from` replaced by `to` (the piece must be
// there), or with `to` added at its end when `from` is empty.
struct Refusal {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* from;
  const char* to;
  // The whole message, compared for equality, so rewording an error in the loader means changing
  // it here too.
  const char* error;
};

class ConfigRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ConfigRefuses, WithTheReason) {
  const Refusal& r = GetParam();
  // With an empty from, the text in to goes after the last line of kMinimal and must therefore be
  // a complete top-level entry.
  auto c = FromYaml(*r.from != '\0' ? Edit(r.from, r.to) : kMinimal + r.to);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), r.error);
}

// The range cases sit right at the limits where they can: MaxBytes ends at 33554432, so 33554433
// and -1 are the nearest refused values. Messages give the full path to the field, with an index
// for list elements, as in Cache[0].Host. When a whole section is absent, the section is named and
// not its first key, as in NoJwtAuth. KeyLetterCase shows that keys match by exact case: port does
// not count as Port, so Port is reported as not set.
const Refusal kRefusals[] = {
    {"NoTable", "Table: t\n", "", "field Table is not set"},
    {"NoName", "Name: svc\n", "", "field Name is not set"},
    {"NoPort", "Port: 8888\n", "", "field Port is not set"},
    {"NoDataSource", "DataSource: u:p@tcp(127.0.0.1:3306)/db\n", "", "field DataSource is not set"},
    {"NoCache", "Cache:\n  - Host: 127.0.0.1:6379\n", "", "field Cache is not set"},
    {"NoWeixinSecret", "  Secret: weixin-secret\n", "", "field Weixin.Secret is not set"},
    {"NoJwtAuth", "JwtAuth:\n  AccessSecret: 12345678\n  AccessExpire: 3600\n", "", "field JwtAuth is not set"},
    {"NoAccessExpire", "  AccessExpire: 3600\n", "", "field JwtAuth.AccessExpire is not set"},
    {"NoCacheHost", "  - Host: 127.0.0.1:6379\n", "  - Pass: x\n", "field Cache[0].Host is not set"},
    {"NeitherEtcdNorEndpoints", "  Endpoints:\n    - 127.0.0.1:8081\n", "  Timeout: 100\n",
     "neither Transform.Etcd nor Transform.Endpoints is set, exactly one must be given"},
    {"BothEtcdAndEndpoints", "Transform:\n", "Transform:\n  Etcd: {Hosts: [h:1], Key: k}\n",
     "both Transform.Etcd and Transform.Endpoints are set, exactly one must be given"},
    {"EtcdWithoutKey", "  Endpoints:\n    - 127.0.0.1:8081\n", "  Etcd: {Hosts: [h:1]}\n",
     "field Transform.Etcd.Key is not set"},
    {"ModeNotAnOption", "", "Mode: prod\n", "value \"prod\" for field Mode is not one of [dev,test,rt,pre,pro]"},
    {"LogModeNotAnOption", "", "Log: {Mode: syslog}\n",
     "value \"syslog\" for field Log.Mode is not one of [console,file,volume]"},
    {"LogLevelNotAnOption", "", "Log: {Level: debug}\n",
     "value \"debug\" for field Log.Level is not one of [info,error,severe]"},
    {"CacheTypeNotAnOption", "  - Host: 127.0.0.1:6379\n", "  - Host: h:1\n    Type: sentinel\n",
     "value \"sentinel\" for field Cache[0].Type is not one of [node,cluster]"},
    {"MaxBytesAboveRange", "", "MaxBytes: 33554433\n",
     "value 33554433 for field MaxBytes is out of range [0:33554432]"},
    {"MaxBytesBelowRange", "", "MaxBytes: -1\n", "value -1 for field MaxBytes is out of range [0:33554432]"},
    {"CpuThresholdAboveRange", "", "CpuThreshold: 1001\n",
     "value 1001 for field CpuThreshold is out of range [0:1000]"},
    {"PortAboveRange", "Port: 8888", "Port: 70000", "value 70000 for field Port is out of range [1:65535]"},
    {"PortZero", "Port: 8888", "Port: 0", "value 0 for field Port is out of range [1:65535]"},
    {"PortNegative", "Port: 8888", "Port: -1", "value -1 for field Port is out of range [1:65535]"},
    {"PrometheusPortAboveRange", "", "Prometheus: {Host: 127.0.0.1, Port: 65536}\n",
     "value 65536 for field Prometheus.Port is out of range [1:65535]"},
    {"PrometheusPortZero", "", "Prometheus: {Port: 0}\n",
     "value 0 for field Prometheus.Port is out of range [1:65535]"},
    {"MaxWorkersBelowRange", "", "MaxWorkers: 0\n", "value 0 for field MaxWorkers is out of range [1:65536]"},
    {"PortNotANumber", "Port: 8888", "Port: eighty", "type mismatch for field Port, expected an integer"},
    {"TlsNotABool", "  - Host: 127.0.0.1:6379\n", "  - Host: h:1\n    Tls: 1\n",
     "type mismatch for field Cache[0].Tls, expected true or false"},
    {"KeyLetterCase", "Port: 8888", "port: 8888", "field Port is not set"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRefuses, testing::ValuesIn(kRefusals),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Config, JsonFileLoadsTheSame) {
  auto c = platform::conf::LoadText<config::Config>(R"({
    "Name": "svc", "Port": 8888, "DataSource": "d", "Table": "t",
    "Transform": {"Etcd": {"Hosts": ["h:1"], "Key": "k"}},
    "Cache": [{"Host": "h:2", "Weight": 3}],
    "Weixin": {"Appid": "a", "Secret": "s", "Endpoint": "http://127.0.0.1:1"},
    "JwtAuth": {"AccessSecret": "12345678", "AccessExpire": 60}})",
                                                   ".json");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Host, "0.0.0.0");
  EXPECT_EQ(c->Transform.Etcd.Key, "k");
  EXPECT_EQ(c->Cache[0].Weight, 3);
  EXPECT_EQ(c->Weixin.Endpoint, "http://127.0.0.1:1");
  EXPECT_EQ(c->JwtAuth.AccessExpire, 60);
}

TEST(Config, TheShippedLocalConfigurationLoads) {
  // The path is relative, so the result depends on the directory the test runs in.
  auto c = config::Load("etc/vorlix-api.yaml");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Host, "127.0.0.1");
  EXPECT_GE(c->JwtAuth.AccessSecret.size(), 8u);
}

TEST(Config, DataSourcePassword) {
  struct Case {
    const char* dsn;
    const char* password;
  };
  // The password starts after the first colon and ends at the last @ before the address. In the
  // second case u is the user, and the later colon and the first @ belong to the password, giving
  // p:w@x. In the third, the colon in h:1 is part of the address, so there is no password.
  for (const Case& c : std::vector<Case>{{"u:p@tcp(h:1)/db", "p"},
                                         {"u:p:w@x@tcp(h:1)/db?loc=Local", "p:w@x"},
                                         {"u@tcp(h:1)/db", ""},
                                         {"/db", ""},
                                         {"u:secret@unix(/tmp/s)/db", "secret"}}) {
    EXPECT_EQ(config::DataSourcePassword(c.dsn), c.password) << c.dsn;
  }
}

}  // namespace
