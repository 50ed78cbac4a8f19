/*
 * Takes a connection from one request to the next reply as a chain of asynchronous steps: header,
 * an interim 100 reply if asked for, body, routing, then the handler on this thread or on a
 * worker. The pending operation holds a shared_ptr to the session, which keeps it alive between
 * steps. A worker's result is posted back to the stream's executor, so gen_, pending_ and
 * exchange_ are touched only there and need no lock. Those three decide whether the handler's
 * reply or the time limit's answers a request, so that just one is written.
 */
#pragma once

// The reading side of a connection and its hand-offs to the chain; included
// only by the units that instantiate it for one stream kind.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/path.h"
#include "platform/http/session.h"

namespace platform::http {

template <class S>
void Session<S>::ReadHeader() {
  // A keep-alive connection that returns here after its reply during shutdown ends instead of
  // waiting for another request.
  if (srv_->stopping.load()) {
    Finish();
    return;
  }
  // The parser is new for each request, but buffer_ is kept: it may already hold the first bytes
  // of the next request.
  parser_.emplace(srv_->conf.MaxHeaderBytes, srv_->body_limit);
  // Idle lasts until OnHeader, so CloseIfIdle also closes a connection whose header has arrived
  // only in part.
  SetIdle(true);
  Lowest().expires_after(milliseconds(srv_->conf.IdleTimeout));
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->Guarded([&] { self->OnHeader(ec); });
                           });
}

template <class S>
void Session<S>::OnHeader(beast::error_code ec) {
  SetIdle(false);
  if (ec) {
    OnReadError(ec);
    return;
  }
  // A request that is complete after its header has no body to wait for, so it gets no interim
  // reply.
  if (!parser_->is_done() && parser_->expects_continue()) {
    WriteContinue();
    return;
  }
  ReadBody();
}

template <class S>
void Session<S>::ReadBody() {
  if (parser_->is_done()) {
    OnRequest();
    return;
  }
  // Replaces the idle deadline with one for the whole rest of the body, not for each piece of it.
  Lowest().expires_after(milliseconds(srv_->conf.ReadTimeout));
  bhttp::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    self->Guarded([&] {
      if (ec) {
        self->OnReadError(ec);
        return;
      }
      self->OnRequest();
    });
  });
}

template <class S>
void Session<S>::OnReadError(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) {
    WriteSimple(413, "", "");
  } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    // The category test below matches the parser's own errors. The three excluded ones mean the
    // peer stopped sending, so they close without a reply, as do timeouts and socket errors.
    WriteSimple(431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large");
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
             ec != bhttp::error::need_more) {
    WriteSimple(400, "text/plain; charset=utf-8", "400 Bad Request");
  } else {
    Close();
  }
}

template <class S>
void Session<S>::WriteSimple(int status, std::string_view ctype, std::string_view body) {
  ResponseWriter w;
  if (!ctype.empty()) {
    w.Header().Set("Content-Type", ctype);
  }
  w.WriteHeader(status);
  w.Write(body);
  // Unread bytes of the failed request may still follow, so the next request's start is unknown.
  // OnRequest did not run for this one, so version_ could still be the previous request's.
  keep_alive_ = false;
  version_ = 11;
  Write(w);
}

template <class S>
void Session<S>::OnRequest() {
  keep_alive_ = parser_->keep_alive();
  version_ = parser_->version();
  Request req = TakeRequest(*parser_, remote_);
  auto match = srv_->router.Find(req.method, CleanRoutePath(req.path));
  if (match.outcome != Router::Outcome::kFound) {
    ResponseWriter w = RouteMiss(match);
    Write(w);
    return;
  }
  BindRoute(match, req);
  auto exchange = Exchange::Admit(*srv_, req, match.data);
  if (!exchange) {
    ResponseWriter w;
    w.WriteHeader(503);
    Write(w);
    return;
  }
  if (match.light) {
    // Finishes at once on this thread: no time limit to watch.
    exchange->StartClock(req);
    ResponseWriter w = exchange->RunHere(*match.handler, req);
    exchange.reset();
    ++gen_;
    pending_ = false;
    Write(w);
    return;
  }
  RunOnWorker(std::move(exchange), match.handler, std::move(req));
}

template <class S>
void Session<S>::RunOnWorker(std::shared_ptr<Exchange> exchange, const Handler* handler, Request req) {
  exchange->StartClock(req);
  // Numbers the request so that late completions can be told apart: a timer set for request 7
  // finds gen_ at 8 and does nothing.
  ++gen_;
  pending_ = true;
  if (srv_->conf.Timeout > 0) {
    timer_.expires_after(milliseconds(srv_->conf.Timeout));
    timer_.async_wait([self = this->shared_from_this(), gen = gen_](beast::error_code ec) {
      if (!ec) {
        self->OnTimeout(gen);
      }
    });
  }
  exchange->KeepForTimeout(req);
  // A second reference, as the worker's own is moved into its lambda: OnTimeout needs the exchange
  // while the handler is still running.
  exchange_ = exchange;
  srv_->pool->Post([self = this->shared_from_this(), gen = gen_, handler, req = std::move(req),
                    exchange = std::move(exchange)]() mutable {
    auto w = exchange->RunOnWorker(*handler, req);
    // Let go before the reply is handed over: the request's slot is then
    // back by the time the client can see its reply and send the next one.
    exchange.reset();
    if (w) {
      asio::post(self->stream_.get_executor(),
                 [self, gen, w = std::move(*w)]() mutable { self->OnDone(gen, w); });
    }
  });
}

template <class S>
void Session<S>::OnTimeout(std::uint64_t gen) {
  if (gen != gen_ || !pending_) {
    return;
  }
  // On false, pending_ must stay true, or OnDone would drop the reply that is coming.
  if (!exchange_->TimedOut()) {
    return;  // the handler ended first; its reply is on its way to OnDone
  }
  pending_ = false;
  exchange_.reset();
  ResponseWriter w;
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(503);
  w.Write("Request Timeout");
  Write(w);
}

template <class S>
void Session<S>::OnDone(std::uint64_t gen, ResponseWriter& w) {
  if (gen != gen_ || !pending_) {
    return;  // the time limit already answered; the late reply is dropped
  }
  pending_ = false;
  exchange_.reset();
  // Cancelling may come too late for a completion already queued without an error; the check at
  // the top of OnTimeout stops that one.
  timer_.cancel();
  Write(w);
}

}  // namespace platform::http
