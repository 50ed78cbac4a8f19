#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/rpc/client.h"

namespace platform::rpc {

class Balancer;

// Keeps a balancer's servers equal to the values of every etcd key under
// "<Key>/": one Range at start, then a Watch from the next revision. A broken
// watch is re-established (Range again, then Watch) against the next host.
class Discovery {
 public:
  Discovery(const EtcdConf& conf, Balancer& balancer);
  ~Discovery();

  // The first Range; the watch thread starts once it has succeeded.
  Error Start(std::chrono::steady_clock::time_point deadline);

 private:
  Error Load(std::chrono::steady_clock::time_point deadline);
  void Run();
  // One watch stream until it ends; false when asked to stop.
  bool WatchOnce();
  void Publish();
  std::shared_ptr<grpc::Channel> Host();
  void NextHost();

  std::vector<std::string> hosts_;
  std::string prefix_;
  std::string range_end_;
  Balancer& balancer_;

  std::vector<std::shared_ptr<grpc::Channel>> channels_;
  size_t host_ = 0;
  std::map<std::string, std::string> kvs_;  // key -> "host:port"
  int64_t revision_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  grpc::ClientContext* watching_ = nullptr;
  std::thread thread_;
};

}  // namespace platform::rpc
