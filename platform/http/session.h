#pragma once

// One connection: reads a request, hands it to the chain, writes the reply,
// and repeats while keep-alive holds. Every member is used on the
// connection's thread. S is the plain stream or the TLS stream over it.
// The reading side (with the chain's hand-offs) is defined in
// session_read.h, the writing side in session_write.h; each stream kind
// instantiates them in units of its own, so that no unit holds all of
// Beast's machinery for both kinds.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/chain.h"
#include "platform/http/parser.h"
#include "platform/http/reply_writer.h"
#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Stream = beast::basic_stream<tcp, IoExecutor>;

// What differs between the stream kinds: kTls, and for TLS Handshake(s, h)
// and Shutdown(s, h) (session_tls.h).
template <class S>
struct StreamKind;

template <>
struct StreamKind<Stream> {
  static constexpr bool kTls = false;
};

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
  void Handshake();

  void ReadHeader();
  void OnHeader(beast::error_code ec);
  void ReadBody();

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

  void OnReadError(beast::error_code ec);

  // An answer of the connection itself (the request is not routed); the
  // connection closes after it.
  void WriteSimple(int status, std::string_view ctype, std::string_view body);

  // A whole request has arrived: routed, admitted, then run here (light
  // routes) or on a worker under the time limit.
  void OnRequest();

  // Time limit: a timer on this connection; the work runs on after it fires.
  void RunOnWorker(std::shared_ptr<Exchange> exchange, const Handler* handler, Request req);
  void OnTimeout(std::uint64_t gen);
  void OnDone(std::uint64_t gen, ResponseWriter& w);
  void Write(ResponseWriter& w);
  // The interim reply a client that sent "Expect: 100-continue" waits for
  // before it sends the body; then the body is read.
  void WriteContinue();

  // Nearly every reply fits the socket's send buffer: written at once, it
  // needs no write timer, whose arming and cancelling cost two timerfd
  // updates per request. Only a reply the client is slow to take waits,
  // under WriteTimeout, for the rest to go; out keeps what is left.
  enum class Sent { kAll, kPart, kFailed };
  Sent WriteNow(Outgoing& out);

  // Sends what is left of head and body under WriteTimeout, then the file
  // a piece at a time, each read once the socket has taken the one before
  // and given WriteTimeout of its own: a reply holds at most one piece, and
  // each piece's completion queues behind the thread's other connections.
  void SendRest(std::shared_ptr<Outgoing> out, bool keep);
  void AfterWrite(bool keep);

  void Close() {
    boost::system::error_code ec;
    Lowest().socket().shutdown(Socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

  // The end of a conversation with nothing else in progress: over TLS the
  // close_notify goes out first (bounded by WriteTimeout), so the client
  // can tell the reply was whole.
  void Finish();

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
