#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/conf/rule.h"
#include "platform/conf/service_conf.h"

namespace config {

using platform::conf::Default;
using platform::conf::Optional;
using platform::conf::Required;
using platform::conf::Rule;

// ERP servers found through etcd: they register under Key.
struct EtcdConf {
  std::vector<std::string> Hosts;
  std::string Key;
};
BOOST_DESCRIBE_STRUCT(EtcdConf, (), (Hosts, Key))

// The ERP RPC client; exactly one of Etcd and Endpoints is given.
struct TransformConf {
  EtcdConf Etcd;
  std::vector<std::string> Endpoints;  // "host:port"
  std::string App;                     // with Token: sent as call metadata
  std::string Token;
  std::int64_t Timeout = 2000;         // per call, milliseconds

  static constexpr Rule kConf[] = {
      Optional("Etcd").ExactlyOneOf("target"),
      Optional("Endpoints").ExactlyOneOf("target"),
      Optional("App"),
      Optional("Token"),
      Default("Timeout"),
  };
};
BOOST_DESCRIBE_STRUCT(TransformConf, (), (Etcd, Endpoints, App, Token, Timeout))

// One Redis node.
struct CacheNodeConf {
  std::string Host;           // "host:port"
  std::string Type = "node";  // node | cluster
  std::string Pass;
  bool Tls = false;
  std::int64_t Weight = 100;  // share in the consistent hash

  static constexpr Rule kConf[] = {
      Required("Host"), Default("Type").Options("node|cluster"), Optional("Pass"), Default("Tls"), Default("Weight"),
  };
};
BOOST_DESCRIBE_STRUCT(CacheNodeConf, (), (Host, Type, Pass, Tls, Weight))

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
