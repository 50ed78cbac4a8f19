/*
 * Keeps the balancer's servers in step with the values stored in etcd under one prefix. Start
 * loads the first snapshot on the caller's thread, trying the hosts in turn, then starts a thread
 * that alternates between watching and reloading. The host index, the pairs and the revision need
 * no lock, since the caller's thread uses them only until that thread exists. The mutex covers
 * just stop_ and watching_, through which the destructor ends a wait or an open stream.
 */
#include "platform/rpc/discovery.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "platform/log/log.h"
#include "platform/rpc/balancer.h"
#include "platform/rpc/etcd.grpc.pb.h"

namespace platform::rpc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kRetryWait{1};
constexpr std::chrono::seconds kRangeTimeout{3};

// The smallest key greater than every key that starts with prefix.
std::string PrefixEnd(std::string prefix) {
  // For "svc/" the last byte 0x2f becomes 0x30, giving "svc0". A 0xff cannot grow, so it is
  // dropped and the byte before it raised: "a" followed by 0xff gives "b".
  while (!prefix.empty()) {
    auto& c = reinterpret_cast<unsigned char&>(prefix.back());
    if (c < 0xff) {
      ++c;
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');  // every key
}

std::string StripScheme(const std::string& host) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (host.starts_with(scheme)) {
      return host.substr(scheme.size());
    }
  }
  return host;
}

}  // namespace

Discovery::Discovery(const EtcdConf& conf, Balancer& balancer)
    : prefix_(conf.Key + "/"), range_end_(PrefixEnd(conf.Key + "/")), balancer_(balancer) {
  PrepareGrpc();
  for (const auto& h : conf.Hosts) {
    hosts_.push_back(StripScheme(h));
    channels_.push_back(grpc::CreateChannel(hosts_.back(), grpc::InsecureChannelCredentials()));
  }
}

Discovery::~Discovery() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    if (watching_ != nullptr) {
      watching_->TryCancel();
    }
  }
  cv_.notify_all();
  // There is no thread when Start never succeeded. A reload under way is not cancelled, so the
  // join may wait for its deadline, kRangeTimeout.
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::shared_ptr<grpc::Channel> Discovery::Host() { return channels_[host_ % channels_.size()]; }
void Discovery::NextHost() { host_ = (host_ + 1) % channels_.size(); }

Error Discovery::Start(Clock::time_point deadline) {
  if (channels_.empty()) {
    return Error("no etcd hosts");
  }
  Error last;
  // Each host in turn until one answers or the time is up.
  while (true) {
    last = Load(deadline);
    if (!last) {
      break;
    }
    NextHost();
    auto now = Clock::now();
    if (now >= deadline) {
      return last;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
  }
  // Assigning over a running thread would terminate the process, so Start must not be called again
  // once it has succeeded.
  thread_ = std::thread([this] { Run(); });
  return {};
}

Error Discovery::Load(Clock::time_point deadline) {
  auto stub = etcdserverpb::KV::NewStub(Host());
  etcdserverpb::RangeRequest req;
  req.set_key(prefix_);
  req.set_range_end(range_end_);
  etcdserverpb::RangeResponse resp;
  grpc::ClientContext cc;
  cc.set_deadline(std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - Clock::now()));
  grpc::Status st = stub->Range(&cc, req, &resp);
  if (!st.ok()) {
    if (st.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
      return Error("context deadline exceeded");
    }
    return Error(StatusText(static_cast<int>(st.error_code()), st.error_message()));
  }
  // A failed load returns before this, leaving the old pairs and the balancer's servers in use.
  // Clearing drops keys deleted since the last load.
  kvs_.clear();
  for (const auto& kv : resp.kvs()) {
    kvs_[kv.key()] = kv.value();
  }
  revision_ = resp.header().revision();
  Publish();
  return {};
}

void Discovery::Publish() {
  std::vector<std::string> addrs;
  for (const auto& [k, v] : kvs_) {
    if (!v.empty()) {
      addrs.push_back(v);
    }
  }
  balancer_.Update(addrs);
}

void Discovery::Run() {
  for (;;) {
    if (!WatchOnce()) {
      return;
    }
    // The stream broke: wait a moment, then reload from the next host so no
    // change made in between is missed.
    for (;;) {
      {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, kRetryWait, [this] { return stop_; })) {
          return;
        }
      }
      NextHost();
      Error err = Load(Clock::now() + kRangeTimeout);
      if (!err) {
        break;
      }
      VX_LOG_ERROR("etcd reload of {} failed: {}", prefix_, err.message());
    }
  }
}

bool Discovery::WatchOnce() {
  auto stub = etcdserverpb::Watch::NewStub(Host());
  grpc::ClientContext cc;
  {
    std::lock_guard lock(mu_);
    if (stop_) {
      return false;
    }
    // Set in the same locked step as the stop_ test, so the destructor either is noticed here or
    // finds a context to cancel.
    watching_ = &cc;
  }
  auto stream = stub->Watch(&cc);
  etcdserverpb::WatchRequest req;
  auto* create = req.mutable_create_request();
  create->set_key(prefix_);
  create->set_range_end(range_end_);
  // The snapshot covers everything up to revision_: after a Range at revision 41 the watch starts
  // at 42, so no change falls between the two.
  create->set_start_revision(revision_ + 1);
  bool ok = stream->Write(req);
  etcdserverpb::WatchResponse resp;
  while (ok && stream->Read(&resp)) {
    if (resp.canceled()) {
      break;  // e.g. compacted: reload
    }
    if (resp.events_size() == 0) {
      continue;
    }
    for (const auto& ev : resp.events()) {
      if (ev.type() == etcdserverpb::Event::DELETE) {
        kvs_.erase(ev.kv().key());
      } else {
        kvs_[ev.kv().key()] = ev.kv().value();
      }
      revision_ = std::max(revision_, ev.kv().mod_revision());
    }
    if (resp.header().revision() > revision_) {
      revision_ = resp.header().revision();
    }
    Publish();
  }
  // Finish waits for the final status, which a stream left open by the break above might not
  // deliver; cancelling first forces it.
  cc.TryCancel();
  stream->Finish();
  std::lock_guard lock(mu_);
  // cc is destroyed on return, so the destructor must not find its address any more.
  watching_ = nullptr;
  return !stop_;
}

}  // namespace platform::rpc
