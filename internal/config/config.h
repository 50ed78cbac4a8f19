#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/cache/conf.h"
#include "platform/conf/rule.h"
#include "platform/conf/service_conf.h"
#include "platform/rpc/client.h"

namespace config {

using platform::conf::Default;
using platform::conf::Optional;
using platform::conf::Required;
using platform::conf::Rule;

// The ERP RPC client (exactly one of Etcd and Endpoints is given) and the
// Redis nodes: the clients' own settings, whose keys and rules the file uses.
using EtcdConf = platform::rpc::EtcdConf;
using TransformConf = platform::rpc::RpcClientConf;
using CacheNodeConf = platform::cache::NodeConf;

struct WeixinConf {
  std::string Appid;
  std::string Secret;
  std::string Endpoint = "https://api.weixin.qq.com";  // base URL of the WeChat server API

  static constexpr Rule kConf[] = {Required("Appid"), Required("Secret"), Default("Endpoint")};
};
BOOST_DESCRIBE_STRUCT(WeixinConf, (), (Appid, Secret, Endpoint))

struct JwtAuthConf {
  std::string AccessSecret;    // signs and verifies bearer tokens
  std::int64_t AccessExpire = 0;  // token lifetime, seconds
};
BOOST_DESCRIBE_STRUCT(JwtAuthConf, (), (AccessSecret, AccessExpire))

// The service configuration, loaded once at start-up. The service settings
// (Name, Log, Host, Port, MaxConns, ...) are inherited and stand at the top
// level of the file. Every field without a rule is required.
struct Config : platform::conf::ServiceConf {
  std::string DataSource;  // MySQL data-source name
  std::string Table;       // required by the file, read by nothing
  TransformConf Transform;
  std::vector<CacheNodeConf> Cache;
  WeixinConf Weixin;
  JwtAuthConf JwtAuth;

  // SetUp and MustSetUp are those of the service settings.
};
BOOST_DESCRIBE_STRUCT(Config, (platform::conf::ServiceConf), (DataSource, Table, Transform, Cache, Weixin, JwtAuth))

// Loads and checks the file (".json", ".yaml" or ".yml"). The error text is
// the whole message for standard error:
// "error: config file <path>, <reason>".
platform::Result<Config> Load(const std::string& path);

// Registers every secret of c (Weixin.Secret, JwtAuth.AccessSecret, the
// DataSource password, each cache Pass, Transform.Token) with the logger so
// that no log line carries them.
void RedactSecrets(const Config& c);

// The password part of a data-source name "user:pass@tcp(host:port)/db", or "".
std::string DataSourcePassword(const std::string& dsn);

}  // namespace config
