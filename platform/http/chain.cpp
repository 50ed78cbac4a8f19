#include "platform/http/chain.h"

#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/base/call_deadline.h"
#include "platform/base/random.h"
#include "platform/http/access_log.h"
#include "platform/http/reply.h"
#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

namespace {

using std::chrono::milliseconds;

// A request taking longer than this gets a "slowcall" log line.
constexpr auto kSlowRequest = milliseconds(500);

}  // namespace

ResponseWriter RouteMiss(const Router::Match& match) {
  ResponseWriter w;
  if (match.outcome == Router::Outcome::kNotFound) {
    WriteText(w, 404, "404 page not found");
    return w;
  }
  std::string allow;
  for (const auto& m : match.allow) {
    if (!allow.empty()) {
      allow += ", ";
    }
    allow += m;
  }
  w.Header().Set("Allow", allow);
  w.WriteHeader(405);
  return w;
}

void BindRoute(Router::Match& match, Request& req) {
  for (auto& [k, v] : match.vars) {
    req.vars.emplace(std::move(k), std::move(v));
  }
  req.route = *match.pattern;
}

std::shared_ptr<Exchange> Exchange::Admit(Server::Impl& srv, Request& req, void* route_breaker) {
  // Trace and span ids first, kept in the context for the access log and
  // outgoing RPC metadata.
  req.ctx.trace_id = RandomHex(16);
  req.ctx.span_id = RandomHex(8);
  auto ex = std::make_shared<Exchange>(srv);
  // Concurrency limit: requests queued or running.
  if (!ex->TakeSlot()) {
    ex->Settle(End{.req = &req, .refusal = Refusal::kOverLimit});
    return nullptr;
  }
  // The route's breaker, then load shedding: both answer 503 before the
  // time limit starts and before any worker is taken.
  if (!srv.internal) {
    auto allowed = static_cast<breaker::Breaker*>(route_breaker)->Allow();
    if (!allowed) {
      ex->Settle(End{.req = &req, .refusal = Refusal::kBreakerOpen});
      return nullptr;
    }
    ex->promise_ = *allowed;
  }
  if (srv.shedder && !srv.shedder->Allow()) {
    ex->Settle(End{.req = &req, .refusal = Refusal::kShed});
    return nullptr;
  }
  return ex;
}

Exchange::Exchange(Server::Impl& srv) : srv_(srv) {}

Exchange::~Exchange() {
  if (slot_) {
    srv_.in_flight.fetch_sub(1);
  }
}

bool Exchange::TakeSlot() {
  slot_ = true;
  return srv_.in_flight.fetch_add(1) < srv_.conf.MaxConns;
}

void Exchange::StartClock(Request& req) {
  start_ = Clock::now();
  if (srv_.conf.Timeout > 0) {
    req.ctx.deadline = start_ + milliseconds(srv_.conf.Timeout);
  }
}

void Exchange::KeepForTimeout(const Request& req) {
  timeout_info_.emplace(TimeoutInfo{req.method, req.target, req.remote_addr, std::string(req.Header("User-Agent")),
                                    req.route, req.ctx});
}

ResponseWriter Exchange::RunHere(const Handler& handler, Request& req) {
  ResponseWriter w;
  srv_.RunChain(handler, w, req);
  Settle(End{.status = w.Status(), .req = &req, .reply = &w});
  return w;
}

std::optional<ResponseWriter> Exchange::RunOnWorker(const Handler& handler, Request& req) {
  try {
    // Its time limit passed while it waited for a worker: the timer has
    // answered 503 (or is about to) and counts it. Running it anyway would
    // make every request queued behind it late too, and under steady
    // overload the server would serve nothing but such stale work.
    if (req.ctx.Expired()) {
      return std::nullopt;
    }
    ResponseWriter w;
    {
      // Outbound calls without a context of their own stop at the deadline.
      platform::CallDeadlineScope scope(req.ctx.deadline);
      srv_.RunChain(handler, w, req);
    }
    // Past the time limit the client got 503, and that is what every
    // figure shows: the handler's own result is dropped.
    if (!Settle(End{.status = w.Status(), .req = &req, .reply = &w})) {
      return std::nullopt;
    }
    return w;
  } catch (const std::exception& e) {
    VX_LOG_ERROR_CTX(req.ctx, "request {} {} failed outside its handler: {}", req.method, req.route, e.what());
  } catch (...) {
    VX_LOG_ERROR_CTX(req.ctx, "request {} {} failed outside its handler: unknown exception", req.method, req.route);
  }
  // Answered 500 rather than left to the time limit, which may be off.
  try {
    ResponseWriter w;
    w.ResetForError(500);
    if (Settle(End{.status = 500, .req = &req, .reply = &w})) {
      return w;
    }
  } catch (...) {
    // Out of memory: the connection's timers end it.
  }
  return std::nullopt;
}

bool Exchange::TimedOut() { return Settle(End{.status = 503}); }

bool Exchange::Settle(const End& end) {
  if (settled_.exchange(true)) {
    return false;
  }
  try {
    Count(end);
  } catch (...) {
    // A figure or a line that failed must not keep the reply from going out.
  }
  return true;
}

void Exchange::Count(const End& end) {
  // The route's breaker hears the status the client got, so a time-limit
  // 503 counts as a failure too.
  if (promise_) {
    if (end.status >= 500) {
      promise_->Reject();
    } else {
      promise_->Accept();
    }
    promise_.reset();
  }
  if (end.refusal) {
    const Request& req = *end.req;
    switch (*end.refusal) {
      case Refusal::kOverLimit:
        VX_LOG_ERROR_CTX(req.ctx, "concurrent connections over {}, rejected with code 503", srv_.conf.MaxConns);
        srv_.stats.Drop();
        break;
      case Refusal::kBreakerOpen:
        srv_.stats.Drop();
        srv_.metrics.BreakerRejected(req.method, req.route);
        VX_LOG_ERROR_CTX(req.ctx, "[HTTP] {} {} - circuit breaker is open, rejected with code 503", req.method,
                         req.route);
        break;
      case Refusal::kShed:
        srv_.stats.Drop();
        srv_.metrics.Shed();
        VX_LOG_ERROR_CTX(req.ctx,
                         "[HTTP] {} {} - load shedding, cpu {}, in flight {}, capacity {}, rejected with code 503",
                         req.method, req.route, srv_.cpu.load(), srv_.shedder->InFlight(), srv_.shedder->MaxFlight());
        break;
    }
    return;
  }
  if (end.req == nullptr) {
    // The time limit fires on the connection's thread: its figures and line
    // are left to a worker.
    // The task holds no reference to the request: its in-flight slot goes
    // back when the handler ends, not when a busy pool gets to this.
    srv_.pool->Post([srv = &srv_, start = start_, info = std::move(*timeout_info_)] {
      Record(*srv, start, 503, info.ctx, info.method, info.route, info.target);
      LogLine(503, info.method, info.target, info.remote, info.agent, info.ctx, start);
    });
    return;
  }
  Record(srv_, start_, end.status, end.req->ctx, end.req->method, end.req->route, end.req->target);
  LogRequest(*end.reply, *end.req, start_, srv_.conf.Verbose);
}

// Counts, metrics, the slow-request line, and the shedder's throughput window.
void Exchange::Record(Server::Impl& srv, Clock::time_point start, int status, const Context& ctx,
                      const std::string& method, const std::string& route, const std::string& target) {
  auto took = Clock::now() - start;
  if (srv.shedder) {
    srv.shedder->Finish(took, status < 500);
  }
  if (srv.internal) {
    return;
  }
  srv.stats.Add(took);
  srv.metrics.Observe(method, route, status, took);
  if (took > kSlowRequest) {
    VX_LOG_INFO_CTX(ctx, "[HTTP] {} - slowcall - {} {} - {:.1f}ms", status, method, target,
                    std::chrono::duration<double, std::milli>(took).count());
  }
}

}  // namespace platform::http
