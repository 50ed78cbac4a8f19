#include "platform/rpc/balancer.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <absl/synchronization/mutex.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

namespace platform::rpc {
namespace {

constexpr double kDecayNs = 10e9;          // latency average decays over 10 s
constexpr int64_t kForcePickNs = 1000000000;  // 1 s

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

std::shared_ptr<grpc::Channel> Dial(const std::string& addr) {
  PrepareGrpc();
  grpc::ChannelArguments args;
  // The client retries nothing, and each server keeps its own connection.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // A server that comes back is found within about 2 s: the default back-off
  // grows to two minutes between attempts, which turns a short outage into
  // a long one.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 500);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 2000);
  return grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args);
}

// The square root dampens latency against the in-flight count: 16 ms with no calls scores 4001 and
// beats 4 ms with two calls, 2001 * 3 = 6003. The added ones keep the score above zero for an idle
// or unmeasured node.
double Load(const Node& n) {
  double lag = static_cast<double>(n.lag_ns.load(std::memory_order_relaxed));
  return (std::sqrt(lag) + 1.0) * static_cast<double>(n.inflight.load(std::memory_order_relaxed) + 1);
}

}  // namespace

void PrepareGrpc() {
  static const bool done = [] {
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    return true;
  }();
  (void)done;
}

void Balancer::Update(const std::vector<std::string>& addrs) {
  std::vector<std::string> want = addrs;
  std::sort(want.begin(), want.end());
  // unique drops only adjacent duplicates, hence the sort, which also gives Addrs its order.
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::unique_lock lock(mu_);
  std::vector<std::shared_ptr<Node>> next;
  for (const auto& a : want) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n->addr == a; });
    if (it != nodes_.end()) {
      next.push_back(*it);
      continue;
    }
    auto n = std::make_shared<Node>();
    n->addr = a;
    n->channel = Dial(a);
    n->channel->GetState(true);  // start connecting now
    next.push_back(std::move(n));
  }
  nodes_ = std::move(next);
}

std::vector<std::shared_ptr<Node>> Balancer::Snapshot() const {
  std::shared_lock lock(mu_);
  return nodes_;
}

std::vector<std::string> Balancer::Addrs() const {
  std::vector<std::string> out;
  for (const auto& n : Snapshot()) {
    out.push_back(n->addr);
  }
  return out;
}

std::shared_ptr<Node> Balancer::Pick() const {
  std::shared_lock lock(mu_);
  const auto& all = nodes_;
  if (all.empty()) {
    return nullptr;
  }
  // Kept per thread so that a pick allocates nothing once warm.
  thread_local std::vector<const std::shared_ptr<Node>*> ready;
  ready.clear();
  for (const auto& n : all) {
    // Asking with try_to_connect also wakes an idle channel whose connection
    // dropped, so a server that comes back is found again.
    if (n->channel->GetState(true) == GRPC_CHANNEL_READY) {
      ready.push_back(&n);
    }
  }
  const bool any_ready = !ready.empty();
  const size_t size = any_ready ? ready.size() : all.size();
  auto at = [&](size_t i) -> const std::shared_ptr<Node>& { return any_ready ? *ready[i] : all[i]; };
  std::shared_ptr<Node> chosen;
  if (size == 1) {
    chosen = at(0);
  } else {
    std::uniform_int_distribution<size_t> dist(0, size - 1);
    size_t a = dist(Rng());
    size_t b = dist(Rng());
    while (b == a) {
      b = dist(Rng());
    }
    const auto& x = at(a);
    const auto& y = at(b);
    int64_t now = NowNs();
    if (now - y->picked_ns.load(std::memory_order_relaxed) > kForcePickNs) {
      chosen = y;
    } else if (now - x->picked_ns.load(std::memory_order_relaxed) > kForcePickNs) {
      chosen = x;
    } else {
      chosen = Load(*x) <= Load(*y) ? x : y;
    }
  }
  chosen->picked_ns.store(NowNs(), std::memory_order_relaxed);
  return chosen;
}

void Balancer::Done(Node& node, std::chrono::nanoseconds took) const {
  int64_t now = NowNs();
  int64_t last = node.stamp_ns.exchange(now, std::memory_order_relaxed);
  // Without an earlier sample the gap counts as 100 s, so the initial 0 weighs e^-10 and the first
  // latency is taken almost whole. The clamp keeps w at most 1 when concurrent calls swap their
  // times out of order.
  double td = last == 0 ? kDecayNs * 10 : static_cast<double>(std::max<int64_t>(now - last, 0));
  double w = std::exp(-td / kDecayNs);
  double lag = static_cast<double>(node.lag_ns.load(std::memory_order_relaxed));
  // After a 1 s gap w is about 0.905, so an average of 20 ms and a call of 100 ms give 18.1 + 9.5
  // = 27.6 ms.
  double next = lag * w + static_cast<double>(took.count()) * (1.0 - w);
  node.lag_ns.store(static_cast<int64_t>(next), std::memory_order_relaxed);
}

bool Balancer::WaitReady(std::chrono::steady_clock::time_point deadline) const {
  // Connections only make progress while some thread polls, so wait on the
  // channels' state changes rather than sleeping.
  for (;;) {
    auto nodes = Snapshot();
    for (const auto& n : nodes) {
      if (n->channel->GetState(true) == GRPC_CHANNEL_READY) {
        return true;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5));
    if (nodes.empty()) {
      std::this_thread::sleep_for(step);  // the discovery thread fills the list
      continue;
    }
    // WaitForConnected drives the connection attempt; a bare state-change
    // wait can return without one ever being made.
    for (const auto& n : nodes) {
      // The nodes share the step, 1.25 ms each for four, so a new list is soon noticed.
      auto until = std::chrono::system_clock::now() + step / static_cast<int>(nodes.size());
      if (n->channel->WaitForConnected(until)) {
        return true;
      }
    }
  }
}

}  // namespace platform::rpc
