#pragma once

// The request chain of a routed request, from admission to its one end.
// On the connection's thread: trace ids, the concurrency limit, the route's
// breaker, load shedding, the time limit. On a worker (or, for light
// routes, on the connection's thread): recovery, gzip bodies, then the
// route's handler wrapped with the token check and the middleware. Whoever
// ends the request first, its handler or its time limit, settles it once:
// the breaker's outcome, statistics, metrics and the access line; the
// in-flight slot is given back when the last holder lets go of it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/context.h"
#include "platform/breaker/breaker.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http/types.h"

namespace platform::http {

class Exchange {
 public:
  using Clock = Context::Clock;

  // Runs the admission steps for req (whose route is set). Null when one of
  // them refused it: the client gets 503 with an empty body.
  static std::shared_ptr<Exchange> Admit(Server::Impl& srv, Request& req, void* route_breaker);

  explicit Exchange(Server::Impl& srv);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The time limit starts: the request's deadline is set from now.
  void StartClock(Request& req);
  // Keeps what the time limit's access line needs, as the handler may change req.
  void KeepForTimeout(const Request& req);

  // Light routes: runs the handler here, settles, and returns the reply.
  ResponseWriter RunHere(const Handler& handler, Request& req);
  // On a worker: runs the handler unless its time limit passed while it
  // waited. The reply, when this task ended the request; none when the
  // time limit did.
  std::optional<ResponseWriter> RunOnWorker(const Handler& handler, Request& req);
  // The time limit fired: settles with 503 unless the handler ended first.
  bool TimedOut();

 private:
  enum class Refusal { kOverLimit, kBreakerOpen, kShed };

  bool TakeSlot();
  // How a request ended: refused before any worker, answered (by its
  // handler, or 500 when its task failed outside it), or timed out.
  struct End {
    int status = 503;
    const Request* req = nullptr;           // refused or answered
    const ResponseWriter* reply = nullptr;  // answered
    std::optional<Refusal> refusal;
  };
  // The one place a request ends. False when it had already ended.
  bool Settle(const End& end);
  void Count(const End& end);
  static void Record(Server::Impl& srv, Clock::time_point start, int status, const Context& ctx,
                     const std::string& method, const std::string& route, const std::string& target);

  struct TimeoutInfo {
    std::string method, target, remote, agent, route;
    Context ctx;
  };

  Server::Impl& srv_;
  bool slot_ = false;
  std::optional<breaker::Breaker::Promise> promise_;
  Clock::time_point start_{};
  std::optional<TimeoutInfo> timeout_info_;
  std::atomic<bool> settled_{false};
};

// The reply to a request no route takes: 404, or 405 with Allow.
ResponseWriter RouteMiss(const Router::Match& match);
// Hands the matched route's variables and pattern to the request.
void BindRoute(Router::Match& match, Request& req);

}  // namespace platform::http
