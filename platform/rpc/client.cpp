/*
 * Builds a client from its settings and blocks until one server is connected. Fixed endpoints go
 * straight into the balancer, while the etcd route leaves filling it to a Discovery that holds a
 * reference to it; both then wait in WaitReady. One deadline, set on entry, covers discovery and
 * connecting together.
 */
#include "platform/rpc/client.h"

#include <cstdio>
#include <cstdlib>

#include "platform/base/quote.h"
#include "platform/rpc/balancer.h"
#include "platform/rpc/discovery.h"

namespace platform::rpc {
namespace {

using Clock = std::chrono::steady_clock;

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) {
      out += ",";
    }
    out += s;
  }
  return out;
}

Error DialError(const std::string& target, const std::string& why) {
  auto pos = target.rfind('/');
  std::string service = pos == std::string::npos ? target : target.substr(pos + 1);
  return Error("rpc dial: " + target + ", error: " + why + ", make sure rpc service " + Quote(service) +
               " is already started");
}

}  // namespace

Client::~Client() {
  discovery_.reset();  // stop the watch before the balancer it feeds goes
  conn_.reset();
}

Result<std::unique_ptr<Client>> Client::New(const RpcClientConf& conf) {
  const auto deadline = Clock::now() + kDialTimeout;
  std::unique_ptr<Client> cli(new Client());
  // Endpoints win when both kinds of settings are given.
  if (!conf.Endpoints.empty()) {
    std::string target = "direct:///" + Join(conf.Endpoints);
    cli->conn_.reset(new Conn(target, conf));
    cli->conn_->balancer_->Update(conf.Endpoints);
  } else {
    std::string target = "etcd://" + Join(conf.Etcd.Hosts) + "/" + conf.Etcd.Key;
    cli->conn_.reset(new Conn(target, conf));
    if (conf.Etcd.Hosts.empty() || conf.Etcd.Key.empty()) {
      return Fail(DialError(target, "neither Endpoints nor Etcd Hosts and Key are set"));
    }
    cli->discovery_ = std::make_unique<Discovery>(conf.Etcd, *cli->conn_->balancer_);
    if (Error err = cli->discovery_->Start(deadline)) {
      // Returning here destroys cli, so ~Client stops the discovery before the balancer goes.
      return Fail(DialError(target, err.message()));
    }
  }
  if (!cli->conn_->balancer_->WaitReady(deadline)) {
    return Fail(DialError(cli->conn_->Target(), "context deadline exceeded"));
  }
  return cli;
}

std::unique_ptr<Client> Client::MustNew(const RpcClientConf& conf) {
  auto cli = New(conf);
  if (!cli) {
    std::fprintf(stderr, "%s\n", cli.error().message().c_str());
    std::exit(1);
  }
  // New hands back a Result, so the pointer has to be moved out of it.
  return std::move(*cli);
}

}  // namespace platform::rpc
