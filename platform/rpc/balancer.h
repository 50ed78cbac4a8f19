#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/impl/rpc_method.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/rpc/method_table.h"

namespace platform::rpc {

// Call before the first channel: gRPC's mutexes are absl's, and the distro's
// absl keeps a lock-order graph for deadlock reports on every lock taken,
// several per call. Nothing here needs those reports. Safe to call again.
void PrepareGrpc();

// A method registered on one channel: its calls reuse the path the channel
// prepared instead of building it per call.
struct RegisteredMethod {
  RegisteredMethod(std::string_view p, const std::shared_ptr<grpc::Channel>& channel)
      : path(p), rpc(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, channel) {}
  std::string path;
  grpc::internal::RpcMethod rpc;  // names path's bytes
};

// One server: its own channel and the load figures the pick weighs.
struct Node {
  std::string addr;
  std::shared_ptr<grpc::Channel> channel;
  MethodTable<RegisteredMethod> methods;
  std::atomic<int64_t> inflight{0};
  std::atomic<int64_t> lag_ns{0};      // moving average of call latency
  std::atomic<int64_t> stamp_ns{0};    // when lag_ns was last updated
  std::atomic<int64_t> picked_ns{0};   // when this node was last picked
};

// Power of two choices: of two random ready servers, the one with the lower
// latency times in-flight load wins; a server left unpicked for a second is
// forced in so that its figures stay fresh.
class Balancer {
 public:
  // Replaces the server set; kept servers keep their channel and figures.
  void Update(const std::vector<std::string>& addrs);
  // nullptr when there are no servers.
  std::shared_ptr<Node> Pick() const;
  // Reports a finished call on a picked node.
  void Done(Node& node, std::chrono::nanoseconds took) const;
  // Blocks until some server's channel is ready or the deadline passes.
  bool WaitReady(std::chrono::steady_clock::time_point deadline) const;
  std::vector<std::string> Addrs() const;

 private:
  std::vector<std::shared_ptr<Node>> Snapshot() const;

  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<Node>> nodes_;
};

}  // namespace platform::rpc
