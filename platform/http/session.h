#pragma once

// One connection: reads a request, hands it to the chain, writes the reply,
// and repeats while keep-alive holds. Every member is used on the
// connection's thread. S is the plain stream or the TLS stream over it;
// each kind is instantiated in a unit of its own (session_plain.cpp,
// session_tls.cpp), which supplies StreamKind<S>.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/chain.h"
#include "platform/http/file_server.h"
#include "platform/http/parser.h"
#include "platform/http/path.h"
#include "platform/http/reply.h"
#include "platform/http/reply_writer.h"
#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Stream = beast::basic_stream<tcp, IoExecutor>;

// What differs between the stream kinds: kTls, and for TLS Handshake(s, h)
// and Shutdown(s, h).
template <class S>
struct StreamKind;

// Read buffer room beyond MaxHeaderBytes: one socket read past a full header.
inline constexpr size_t kReadSlack = 64u << 10;

inline std::int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

template <class S>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<S>> {
 public:
  static constexpr bool kTls = StreamKind<S>::kTls;

  template <class... Args>
  Session(Server::Impl* srv, Socket socket, Args&... args)
      : stream_(std::move(socket), args...), srv_(srv), timer_(stream_.get_executor()) {
    // The parser needs a whole header block (or trailer, or chunk line) in
    // the buffer at once; beyond that a read ends with buffer_overflow
    // instead of growing it.
    buffer_.max_size(srv_->conf.MaxHeaderBytes + kReadSlack);
    boost::system::error_code ec;
    auto ep = Lowest().socket().remote_endpoint(ec);
    if (!ec) {
      remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
  }

  ~Session() override {
    std::lock_guard lk(srv_->sessions_mu);
    srv_->sessions.erase(this);
  }

  void Start() {
    {
      std::lock_guard lk(srv_->sessions_mu);
      srv_->sessions.emplace(this, this->weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      self->Guarded([&] {
        if constexpr (kTls) {
          self->Handshake();
        } else {
          self->ReadHeader();
        }
      });
    });
  }

  // Called at shutdown: an idle connection is closed now, a busy one after its reply.
  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) {
        self->Close();
      }
    });
  }

 private:
  using milliseconds = std::chrono::milliseconds;

  Stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void SetIdle(bool idle) {
    idle_ = idle;
    idle_since.store(idle ? Ticks() : 0, std::memory_order_relaxed);
  }

  // The TLS handshake has the time of one whole request; a client that
  // speaks plain HTTP (or nothing) fails it and is closed.
  void Handshake() {
    SetIdle(true);
    Lowest().expires_after(milliseconds(srv_->conf.ReadTimeout));
    StreamKind<S>::Handshake(stream_, [self = this->shared_from_this()](beast::error_code ec) {
      self->SetIdle(false);
      if (ec) {
        self->Close();
        return;
      }
      self->Guarded([&] { self->ReadHeader(); });
    });
  }

  void ReadHeader() {
    if (srv_->stopping.load()) {
      Finish();
      return;
    }
    parser_.emplace(srv_->conf.MaxHeaderBytes, srv_->body_limit);
    SetIdle(true);
    Lowest().expires_after(milliseconds(srv_->conf.IdleTimeout));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                               self->Guarded([&] { self->OnHeader(ec); });
                             });
  }

  void OnHeader(beast::error_code ec) {
    SetIdle(false);
    if (ec) {
      OnReadError(ec);
      return;
    }
    if (!parser_->is_done() && parser_->expects_continue()) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
      bhttp::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code wec, size_t) {
        if (wec) {
          self->Close();
          return;
        }
        self->Guarded([&] { self->ReadBody(); });
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) {
      OnRequest();
      return;
    }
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

  // No exception leaves a completion of this connection: it is logged and
  // the connection closed; the thread goes on serving the others.
  template <class F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      VX_LOG_ERROR("[HTTP] connection {} closed: {}", remote_, e.what());
      Close();
    } catch (...) {
      VX_LOG_ERROR("[HTTP] connection {} closed: unknown exception", remote_);
      Close();
    }
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      WriteSimple(413, "", "");
    } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      WriteSimple(431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large");
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
               ec != bhttp::error::need_more) {
      WriteSimple(400, "text/plain; charset=utf-8", "400 Bad Request");
    } else {
      Close();
    }
  }

  // An answer of the connection itself (the request is not routed); the
  // connection closes after it.
  void WriteSimple(int status, std::string_view ctype, std::string_view body) {
    ResponseWriter w;
    if (!ctype.empty()) {
      w.Header().Set("Content-Type", ctype);
    }
    w.WriteHeader(status);
    w.Write(body);
    keep_alive_ = false;
    version_ = 11;
    Write(w);
  }

  // A whole request has arrived: routed, admitted, then run here (light
  // routes) or on a worker under the time limit.
  void OnRequest() {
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

  // Time limit: a timer on this connection; the work runs on after it fires.
  void RunOnWorker(std::shared_ptr<Exchange> exchange, const Handler* handler, Request req) {
    exchange->StartClock(req);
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
    exchange_ = exchange;
    srv_->pool->Post([self = this->shared_from_this(), gen = gen_, handler, req = std::move(req),
                      exchange = std::move(exchange)]() mutable {
      if (auto w = exchange->RunOnWorker(*handler, req)) {
        asio::post(self->stream_.get_executor(),
                   [self, gen, w = std::move(*w)]() mutable { self->OnDone(gen, w); });
      }
    });
  }

  void OnTimeout(std::uint64_t gen) {
    if (gen != gen_ || !pending_) {
      return;
    }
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

  void OnDone(std::uint64_t gen, ResponseWriter& w) {
    if (gen != gen_ || !pending_) {
      return;  // the time limit already answered; the late reply is dropped
    }
    pending_ = false;
    exchange_.reset();
    timer_.cancel();
    Write(w);
  }

  void Write(ResponseWriter& w) {
    const bool keep = keep_alive_ && !srv_->stopping.load();
    auto out = std::make_shared<Outgoing>();
    SerializeReply(w, keep, version_ == 10, *out);
    if constexpr (!kTls) {
      if (WriteNow(*out)) {
        AfterWrite(keep);
        return;
      }
      if (!Lowest().socket().is_open()) {
        return;
      }
    }
    SendRest(std::move(out), keep);
  }

  // Nearly every reply fits the socket's send buffer: written at once, it
  // needs no write timer, whose arming and cancelling cost two timerfd
  // updates per request. Only a reply the client is slow to take waits,
  // under WriteTimeout, for the rest to go. True when all of it went;
  // else out keeps what is left (or the connection was closed).
  bool WriteNow(Outgoing& out) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(out.head), asio::buffer(out.body)};
    boost::system::error_code ec;
    auto& sock = Lowest().socket();
    if (!sock.non_blocking()) {
      sock.non_blocking(true, ec);
    }
    size_t sent = ec ? 0 : sock.write_some(bufs, ec);
    if (ec && ec != asio::error::would_block) {
      Close();
      return false;
    }
    if (sent == out.head.size() + out.body.size() && out.file.length == 0) {
      return true;
    }
    if (sent < out.head.size()) {
      out.head.erase(0, sent);
    } else {
      out.body.erase(0, sent - out.head.size());
      out.head.clear();
    }
    return false;
  }

  // Sends what is left of head and body under WriteTimeout, then the file
  // a piece at a time, each read once the socket has taken the one before
  // and given WriteTimeout of its own: a reply holds at most one piece, and
  // each piece's completion queues behind the thread's other connections.
  void SendRest(std::shared_ptr<Outgoing> out, bool keep) {
    if (out->head.empty() && out->body.empty()) {
      if (out->file.length == 0) {
        AfterWrite(keep);
        return;
      }
      if (!NextFilePiece(*out)) {
        Close();
        return;
      }
    }
    auto sent = [self = this->shared_from_this(), out, keep](beast::error_code ec, size_t) {
      if (ec) {
        self->Close();
        return;
      }
      out->head.clear();
      out->body.clear();
      self->SendRest(out, keep);
    };
    Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
    if (out->head.empty()) {
      // Never an empty buffer first: the TLS stream writes only the first
      // buffer when the next is large, and the write would end having sent nothing.
      asio::async_write(stream_, asio::buffer(out->body), std::move(sent));
    } else {
      std::array<asio::const_buffer, 2> bufs{asio::buffer(out->head), asio::buffer(out->body)};
      asio::async_write(stream_, bufs, std::move(sent));
    }
  }

  void AfterWrite(bool keep) {
    if (!keep) {
      Finish();
      return;
    }
    ReadHeader();
  }

  void Close() {
    boost::system::error_code ec;
    Lowest().socket().shutdown(Socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

  // The end of a conversation with nothing else in progress: over TLS the
  // close_notify goes out first (bounded by WriteTimeout), so the client
  // can tell the reply was whole.
  void Finish() {
    if constexpr (kTls) {
      Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
      StreamKind<S>::Shutdown(stream_, [self = this->shared_from_this()](beast::error_code) { self->Close(); });
    } else {
      Close();
    }
  }

  S stream_;
  Server::Impl* srv_;
  Timer timer_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string remote_;
  // The request on a worker, held for its time limit.
  std::shared_ptr<Exchange> exchange_;
  std::uint64_t gen_ = 0;
  bool pending_ = false;
  bool idle_ = false;
  bool keep_alive_ = true;
  unsigned version_ = 11;
};

}  // namespace platform::http
