#include <google/protobuf/message.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/breaker/breaker.h"
#include "platform/log/log.h"
#include "platform/rpc/balancer.h"
#include "platform/rpc/client.h"
#include "platform/rpc/method_table.h"
#include "platform/rpc/metrics.h"

namespace platform::rpc {
namespace {

using Clock = std::chrono::steady_clock;

// The span id of an outgoing call, a child of the request's span: its first
// half is the request span's, so that the ERP's side names the request a
// call belongs to; its second half is the request span's mixed with the
// number of the call (a bijective mix that keeps 0 at 0), so that calls of
// one request differ from each other and from the request.
std::string ChildSpanId(std::string_view parent) {
  std::uint64_t base = 0;
  if (parent.size() == 16 && parent.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
    std::from_chars(parent.data(), parent.data() + parent.size(), base, 16);
  } else {  // not one of ours: its FNV-1a hash stands for it
    base = 14695981039346656037ULL;
    for (unsigned char c : parent) {
      base = (base ^ c) * 1099511628211ULL;
    }
  }
  static std::atomic<std::uint32_t> calls{0};
  std::uint32_t n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 0) {
    n = calls.fetch_add(1, std::memory_order_relaxed) + 1;  // wrapped: 0 would repeat the parent
  }
  n ^= n >> 16;
  n *= 0x85ebca6bU;
  n ^= n >> 13;
  n *= 0xc2b2ae35U;
  n ^= n >> 16;
  const std::uint64_t id = (base & 0xffffffff00000000ULL) | (static_cast<std::uint32_t>(base) ^ n);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[i] = "0123456789abcdef"[(id >> (4 * (15 - i))) & 0xf];
  }
  return out;
}

// Decides what the breaker holds against the server. Codes such as NOT_FOUND or INVALID_ARGUMENT
// are answers from a working server and count as success.
bool CountsAsFailure(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    default:
      return false;
  }
}

// A call waits for its end on a queue of its thread's own, made once per
// thread rather than once per call.
grpc::CompletionQueue& ThreadQueue() {
  struct Queue {
    grpc::CompletionQueue cq;
    ~Queue() {
      cq.Shutdown();
      void* tag;
      bool ok;
      while (cq.Next(&tag, &ok)) {
      }
    }
  };
  thread_local Queue q;
  return q.cq;
}

grpc::ByteBuffer Serialize(const google::protobuf::Message& m) {
  grpc::Slice slice(m.ByteSizeLong());
  m.SerializeWithCachedSizesToArray(const_cast<std::uint8_t*>(slice.begin()));
  return grpc::ByteBuffer(&slice, 1);
}

bool Parse(grpc::ByteBuffer& buf, google::protobuf::Message* m) {
  grpc::Slice slice;
  if (buf.TrySingleSlice(&slice).ok()) {
    return m->ParseFromArray(slice.begin(), static_cast<int>(slice.size()));
  }
  grpc::ProtoBufferReader reader(&buf);
  return m->ParseFromZeroCopyStream(&reader);
}

}  // namespace

// What every call of one method shares: its name in logs and for the
// breaker, the breaker itself and its statistics.
struct Conn::MethodState {
  std::string path;
  std::string name;  // target and path
  breaker::Breaker* breaker = nullptr;
  MethodStats* stats = nullptr;
};

Conn::Conn(std::string target, const RpcClientConf& conf)
    : target_(std::move(target)),
      app_(conf.App),
      token_(conf.Token),
      timeout_ms_(conf.Timeout),
      balancer_(std::make_unique<Balancer>()),
      methods_(std::make_unique<MethodTable<MethodState>>()) {}

Conn::MethodState& Conn::Method(std::string_view method) const {
  return methods_->Get(method, [this](std::string_view path) {
    auto m = std::make_unique<MethodState>();
    m->path = std::string(path);
    m->name = target_ + m->path;
    m->breaker = &breaker::Get(m->name);
    m->stats = &StatsFor(path);
    return m;
  });
}

// Defined here because destroying the unique_ptr needs the complete Balancer type.
Conn::~Conn() = default;

std::vector<std::string> Conn::Servers() const { return balancer_->Addrs(); }

Error Conn::Invoke(const Context& ctx, std::string_view method, const google::protobuf::Message& request,
                   google::protobuf::Message* reply, std::span<const CallOption> opts) const {
  MethodState& m = Method(method);
  const std::string& name = m.name;
  // Refused here, before any call: the caller's input, not the ERP's health,
  // so the breaker neither sees it nor stops it.
  if (std::string bad = InvalidUtf8Field(request); !bad.empty()) {
    Error err(StatusText(static_cast<int>(grpc::StatusCode::INTERNAL),
                         "grpc: error while marshaling: string field " + bad + " contains invalid UTF-8"));
    RecordCall(*m.stats, static_cast<int>(grpc::StatusCode::INTERNAL), {});
    reply->Clear();
    VX_LOG_INFO_CTX(ctx, "fail - {} - {} - {}", name, request.ShortDebugString(), err.message());
    return err;
  }
  auto promise = m.breaker->Allow();
  if (!promise) {
    RecordCall(*m.stats, static_cast<int>(grpc::StatusCode::UNAVAILABLE), {});
    VX_LOG_INFO_CTX(ctx, "fail - {} - {} - {}", name, request.ShortDebugString(), promise.error().message());
    return promise.error();
  }

  // The limit: Timeout from now, or the caller's deadline when earlier.
  std::optional<Clock::time_point> deadline = ctx.deadline;
  const auto start = Clock::now();
  if (timeout_ms_ > 0) {
    auto own = start + std::chrono::milliseconds(timeout_ms_);
    if (!deadline || own < *deadline) {
      deadline = own;
    }
  }

  grpc::ClientContext cc;
  if (deadline) {
    cc.set_deadline(std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(*deadline - start));
  }
  if (!app_.empty() && !token_.empty()) {
    cc.AddMetadata("app", app_);
    cc.AddMetadata("token", token_);
  }
  if (ctx.HasTrace()) {
    cc.AddMetadata("x-trace-id", ctx.trace_id);
    cc.AddMetadata("x-span-id", ChildSpanId(ctx.span_id));
  }
  for (const auto& opt : opts) {
    opt(cc);
  }

  grpc::Status status;
  std::shared_ptr<Node> node;
  if (node = balancer_->Pick(); node == nullptr) {
    status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "no server available for " + target_);
  } else {
    const RegisteredMethod& rm = node->methods.Get(m.path, [&](std::string_view path) {
      return std::make_unique<RegisteredMethod>(path, node->channel);
    });
    const grpc::ByteBuffer in = Serialize(request);
    grpc::ByteBuffer out;
    grpc::CompletionQueue& cq = ThreadQueue();
    node->inflight.fetch_add(1, std::memory_order_relaxed);
    {
      std::unique_ptr<grpc::ClientAsyncResponseReader<grpc::ByteBuffer>> call(
          grpc::internal::ClientAsyncResponseReaderHelper::Create<grpc::ByteBuffer>(node->channel.get(), &cq, rm.rpc,
                                                                                    &cc, in));
      call->StartCall();
      call->Finish(&out, &status, &out);
      void* tag = nullptr;
      bool ok = false;
      while (cq.Next(&tag, &ok) && tag != &out) {
      }
    }
    node->inflight.fetch_sub(1, std::memory_order_relaxed);
    balancer_->Done(*node, Clock::now() - start);
    if (status.ok() && !out.Valid()) {
      status = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
    }
    if (status.ok()) {
      reply->Clear();
      if (!Parse(out, reply)) {
        reply->Clear();
        status = grpc::Status(grpc::StatusCode::INTERNAL,
                              "grpc: failed to unmarshal the received message: " + reply->GetTypeName());
      }
    }
  }

  if (CountsAsFailure(status.error_code())) {
    promise->Reject();
  } else {
    promise->Accept();
  }

  const auto took = Clock::now() - start;
  RecordCall(*m.stats, static_cast<int>(status.error_code()), took);
  if (!status.ok()) {
    std::string desc = status.error_message();
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && deadline && Clock::now() >= *deadline) {
      desc = "context deadline exceeded";
    }
    Error err(StatusText(static_cast<int>(status.error_code()), desc));
    reply->Clear();
    VX_LOG_INFO_CTX(ctx, "fail - {} - {} - {}", name, request.ShortDebugString(), err.message());
    return err;
  }
  if (took > kSlowThreshold) {
    VX_LOG_INFO_CTX(ctx, "[RPC] ok - slowcall - {} - {} - {}", name, request.ShortDebugString(),
                    reply->ShortDebugString());
  }
  return {};
}

}  // namespace platform::rpc
