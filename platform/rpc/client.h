#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/conf/rule.h"

namespace google::protobuf {
class Message;
}
namespace grpc {
class ClientContext;
}

namespace platform::rpc {

// The "Transform"-style RPC client settings: either fixed Endpoints or etcd
// discovery (every key under Etcd.Key + "/" holds one "host:port").
// The keys and rules are those of the configuration file's client section.
struct EtcdConf {
  std::vector<std::string> Hosts;
  std::string Key;
};
BOOST_DESCRIBE_STRUCT(EtcdConf, (), (Hosts, Key))

struct RpcClientConf {
  EtcdConf Etcd;
  std::vector<std::string> Endpoints;  // "host:port"
  std::string App;    // sent with Token as call metadata when both are set
  std::string Token;
  int64_t Timeout = 2000;  // per-call limit in ms; 0 = none of its own

  static constexpr conf::Rule kConf[] = {
      conf::Optional("Etcd").ExactlyOneOf("target"),
      conf::Optional("Endpoints").ExactlyOneOf("target"),
      conf::Optional("App"),
      conf::Optional("Token"),
      conf::Default("Timeout"),
  };
};
BOOST_DESCRIBE_STRUCT(RpcClientConf, (), (Etcd, Endpoints, App, Token, Timeout))

// How long the start-up dial may block.
inline constexpr std::chrono::milliseconds kDialTimeout{3000};
// Successful calls slower than this are logged.
inline constexpr std::chrono::milliseconds kSlowThreshold{500};

// A per-call option, applied to the call's grpc::ClientContext just before
// the call is made.
using CallOption = std::function<void(grpc::ClientContext&)>;

class Balancer;
template <class T>
class MethodTable;

// The connection: one plaintext HTTP/2 channel per server, a latency-weighted
// power-of-two-choices pick per call, a breaker per target and method path,
// the deadline, metadata and logging. Safe for concurrent use.
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // One unary call of `method` ("/pkg.Service/Method"). On success `reply`
  // holds the decoded answer (it is cleared first); on failure the error text
  // is "rpc error: code = <Code> desc = <message>" (a passed time limit reads
  // "... desc = context deadline exceeded") or "circuit breaker is open".
  Error Invoke(const Context& ctx, std::string_view method, const google::protobuf::Message& request,
               google::protobuf::Message* reply, std::span<const CallOption> opts = {}) const;

  // "direct:///a,b" or "etcd://h1,h2/key".
  const std::string& Target() const { return target_; }

  // Addresses currently in the balancer (sorted).
  std::vector<std::string> Servers() const;

 private:
  friend class Client;
  Conn(std::string target, const RpcClientConf& conf);

  struct MethodState;
  MethodState& Method(std::string_view method) const;

  std::string target_;
  std::string app_;
  std::string token_;
  int64_t timeout_ms_;
  std::unique_ptr<Balancer> balancer_;
  std::unique_ptr<MethodTable<MethodState>> methods_;
};

class Discovery;

// Owns the connection and, with etcd, the watch that keeps its server list
// current. Build one at start-up and share it.
class Client {
 public:
  // Dials and blocks until a server is ready, at most kDialTimeout. The
  // error reads "rpc dial: <target>, error: <why>, make sure rpc service
  // "<service>" is already started".
  static Result<std::unique_ptr<Client>> New(const RpcClientConf& conf);
  // As New, but prints the error on stderr and ends the process.
  static std::unique_ptr<Client> MustNew(const RpcClientConf& conf);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  const Conn& Connection() const { return *conn_; }

 private:
  Client() = default;
  std::unique_ptr<Conn> conn_;
  std::unique_ptr<Discovery> discovery_;
};

// "rpc error: code = <Name> desc = <message>" for a gRPC status code number.
std::string StatusText(int code, std::string_view message);
// Upper camel case name of a gRPC status code ("DeadlineExceeded").
std::string CodeName(int code);

// The first string field (by reflection, nested messages and maps included)
// holding invalid UTF-8, as its full field name; empty when all are valid.
std::string InvalidUtf8Field(const google::protobuf::Message& m);

}  // namespace platform::rpc
