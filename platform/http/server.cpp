// The network side of the server: Beast/Asio stays in this file.
//
// Threads: IoThreads run the acceptor and every connection (each on its own
// strand); route work runs on a pool of Workers, growing to MaxWorkers while
// all are busy, because handlers block on MySQL, Redis, gRPC and curl. A
// connection's socket and timer are touched only from its strand; the worker
// hands its reply back by posting to it.
#include "platform/http/server.h"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/breaker/breaker.h"
#include "platform/http/accept.h"
#include "platform/http/file_server.h"
#include "platform/http/jwt.h"
#include "platform/http/metrics.h"
#include "platform/http/parser.h"
#include "platform/http/path.h"
#include "platform/http/reply.h"
#include "platform/http/router.h"
#include "platform/http/shedder.h"
#include "platform/http/report.h"
#include "platform/http/stats.h"
#include "platform/http/worker_pool.h"
#include "platform/base/call_deadline.h"
#include "platform/base/gzip.h"
#include "platform/base/random.h"
#include "platform/log/log.h"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;
// One io_context per I/O thread: a connection lives on one thread, so it
// needs no strand, and the threads share no scheduler lock.
using IoExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, IoExecutor>;
using Stream = beast::basic_stream<tcp, IoExecutor>;
using TlsStream = beast::ssl_stream<Stream>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         IoExecutor>;

namespace {

// MaxBytes 0 means no limit of the service's own; the connection still caps
// a body at the largest allowed setting.
constexpr std::uint64_t kHardBodyLimit = 32u << 20;
// A request taking longer than this gets a "slowcall" log line.
constexpr auto kSlowRequest = milliseconds(500);
// Read buffer room beyond MaxHeaderBytes: one socket read past a full header.
constexpr size_t kReadSlack = 64u << 10;
// How often the CPU use is read for load shedding.
constexpr auto kCpuInterval = milliseconds(250);

// The Date header, formatted once per second per thread.
const std::string& DateHeader() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    struct tm tm {};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) {
    return false;
  }
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool ok = true;
    for (size_t k = 0; k < needle.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(hay[i + k])) != std::tolower(static_cast<unsigned char>(needle[k]))) {
        ok = false;
        break;
      }
    }
    if (ok) {
      return true;
    }
  }
  return false;
}

// Header fields for the verbose access log. Credentials never reach the
// log: their values are replaced.
std::string HeaderText(const Headers& h) {
  static constexpr std::string_view kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
                                                 "token", "X-Api-Key", "X-Auth-Token"};
  std::string out;
  for (const auto& [k, v] : h.fields()) {
    bool secret = false;
    for (auto name : kSecret) {
      secret = secret || beast::iequals(k, name);
    }
    out += k;
    out += ": ";
    out += secret ? std::string_view("[redacted]") : std::string_view(v);
    out += "; ";
  }
  return out;
}

void DefaultUnauthorized(ResponseWriter& w, Request&, const platform::Error&) { w.WriteHeader(401); }

// What the server needs of a connection, whatever its stream.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void CloseIfIdle() = 0;
  // Since when the connection waits for a request (steady clock ticks), 0
  // while it is busy: read by the acceptor to pick the oldest idle ones.
  std::atomic<std::int64_t> idle_since{0};
};

std::int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

platform::Result<RouteOptions> WithJwt(std::string secret) {
  if (secret.size() < 8) {
    return platform::Fail("secret's length can't be less than 8");
  }
  RouteOptions o;
  o.jwt = true;
  o.secret = std::move(secret);
  return o;
}

struct Server::Impl {
  struct Group {
    std::vector<Route> routes;
    RouteOptions options;
  };

  explicit Impl(ServerConf c, ServerOptions o) : conf(std::move(c)), options(std::move(o)) {
    if (!options.unauthorized) {
      options.unauthorized = DefaultUnauthorized;
    }
    body_limit = conf.MaxBytes > 0 ? static_cast<std::uint64_t>(conf.MaxBytes) : kHardBodyLimit;
  }

  ServerConf conf;
  ServerOptions options;
  std::vector<Group> groups;
  std::vector<Middleware> middleware;
  Router router;
  std::uint64_t body_limit = 0;

  // Set when serving over TLS; outlives every connection.
  std::optional<asio::ssl::context> tls;
  // Declared before the pool: the pool is joined (destroyed) first.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<std::optional<asio::executor_work_guard<IoExecutor>>> guards;
  size_t next_ioc = 0;
  std::optional<tcp::acceptor> acceptor;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::thread> io_threads;
  int port = 0;

  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};

  // The metrics listener's own server runs without breakers, shedding and
  // statistics of its own.
  bool internal = false;
  Metrics metrics;
  Stats stats;
  std::unique_ptr<Shedder> shedder;  // set when shedding is on
  std::atomic<std::int64_t> cpu{0};  // latest reading, thousandths
  std::unique_ptr<Server> metrics_server;

  // One background thread reads the CPU and writes the statistics lines.
  std::thread ticker;
  std::mutex ticker_mu;
  std::condition_variable ticker_cv;
  bool ticker_stop = false;
  std::unique_ptr<Reporter> reporter;  // set when MetricsUrl is

  std::mutex sessions_mu;
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  // Connections held at most: the open-file limit less a reserve for the
  // service's own outbound connections. Beyond it the oldest idle ones are
  // closed to make room.
  size_t max_sessions = SIZE_MAX;
  // Used on the acceptor's thread only.
  std::optional<Timer> accept_timer;
  AcceptBackoff accept_backoff;
  LogThrottle accept_log;
  LogThrottle full_log;

  std::mutex state_mu;
  std::condition_variable state_cv;
  bool running = false;
  bool shutting_down = false;
  bool stop_requested = false;
  bool stopped = false;

  Handler Wrap(const Route& route, const RouteOptions& opts) const;
  platform::Error Bind();
  platform::Error LoadTls();
  void Accept();
  void Admit(Socket socket);
  size_t CloseOldestIdle();
  void Shutdown();
  platform::Error StartMetrics();
  void StartTicker();
  void StopTicker();
  // The statistics step, after the handler: counts, metrics, slow-request
  // line, and the shedder's throughput window.
  void Finished(const std::string& method, const std::string& route, const std::string& target, const Context& ctx,
                int status, Context::Clock::time_point start);
};

namespace {

// One connection: reads a request, hands it to a worker, writes the reply,
// and repeats while keep-alive holds. Every member is used on the
// connection's thread. S is the plain stream or the TLS stream over it.
template <class S>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<S>> {
 public:
  static constexpr bool kTls = !std::is_same_v<S, Stream>;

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
  Stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // The TLS handshake has the time of one whole request; a client that
  // speaks plain HTTP (or nothing) fails it and is closed.
  void Handshake() {
    idle_ = true;
    idle_since.store(Ticks(), std::memory_order_relaxed);
    Lowest().expires_after(milliseconds(srv_->conf.ReadTimeout));
    stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
      self->idle_ = false;
      self->idle_since.store(0, std::memory_order_relaxed);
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
    idle_ = true;
    idle_since.store(Ticks(), std::memory_order_relaxed);
    Lowest().expires_after(milliseconds(srv_->conf.IdleTimeout));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                               self->Guarded([&] { self->OnHeader(ec); });
                             });
  }

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    idle_since.store(0, std::memory_order_relaxed);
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

  void OnRequest() {
    Request req;
    req.method = parser_->method();
    req.target = parser_->target();
    req.version = static_cast<int>(parser_->version());
    keep_alive_ = parser_->keep_alive();
    version_ = parser_->version();
    std::string_view target = req.target;
    // Absolute form ("http://host/path?q") is reduced to its path.
    if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
      auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (auto hash = target.find('#'); hash != std::string_view::npos) {
      target = target.substr(0, hash);
    }
    std::string_view raw_path = target;
    if (auto q = target.find('?'); q != std::string_view::npos) {
      raw_path = target.substr(0, q);
      req.raw_query = std::string(target.substr(q + 1));
    }
    req.path = PercentDecode(raw_path);
    req.query = ParseQuery(req.raw_query);
    req.headers = std::move(parser_->headers());
    req.body = std::move(parser_->body());
    req.remote_addr = remote_;

    auto match = srv_->router.Find(req.method, CleanRoutePath(req.path));
    if (match.outcome == Router::Outcome::kNotFound) {
      ResponseWriter w;
      WriteText(w, 404, "404 page not found");
      Write(w);
      return;
    }
    if (match.outcome == Router::Outcome::kNotAllowed) {
      ResponseWriter w;
      std::string allow;
      for (const auto& m : match.allow) {
        if (!allow.empty()) {
          allow += ", ";
        }
        allow += m;
      }
      w.Header().Set("Allow", allow);
      w.WriteHeader(405);
      Write(w);
      return;
    }
    for (auto& [k, v] : match.vars) {
      req.vars.emplace(std::move(k), std::move(v));
    }
    req.route = *match.pattern;

    // The fixed chain. Trace and span ids first, kept in the context for
    // the access log and outgoing RPC metadata.
    req.ctx.trace_id = RandomHex(16);
    req.ctx.span_id = RandomHex(8);

    // Concurrency limit: requests queued or running.
    if (srv_->in_flight.fetch_add(1) >= srv_->conf.MaxConns) {
      srv_->in_flight.fetch_sub(1);
      VX_LOG_ERROR_CTX(req.ctx, "concurrent connections over {}, rejected with code 503", srv_->conf.MaxConns);
      srv_->stats.Drop();
      ResponseWriter w;
      w.WriteHeader(503);
      Write(w);
      return;
    }
    // The route's breaker, then load shedding: both answer 503 before the
    // time limit starts and before any worker is taken.
    promise_.reset();
    if (!srv_->internal) {
      auto* br = static_cast<breaker::Breaker*>(match.data);
      auto allowed = br->Allow();
      if (!allowed) {
        srv_->in_flight.fetch_sub(1);
        srv_->stats.Drop();
        srv_->metrics.BreakerRejected(req.method, req.route);
        VX_LOG_ERROR_CTX(req.ctx, "[HTTP] {} {} - circuit breaker is open, rejected with code 503", req.method,
                         req.route);
        ResponseWriter w;
        w.WriteHeader(503);
        Write(w);
        return;
      }
      promise_ = *allowed;
    }
    if (srv_->shedder && !srv_->shedder->Allow()) {
      srv_->in_flight.fetch_sub(1);
      srv_->stats.Drop();
      srv_->metrics.Shed();
      VX_LOG_ERROR_CTX(req.ctx, "[HTTP] {} {} - load shedding, cpu {}, in flight {}, capacity {}, rejected with code 503",
                       req.method, req.route, srv_->cpu.load(), srv_->shedder->InFlight(),
                       srv_->shedder->MaxFlight());
      Report(503);
      ResponseWriter w;
      w.WriteHeader(503);
      Write(w);
      return;
    }

    if (match.light) {
      // Finishes at once on this thread: no time limit to watch.
      auto start = Context::Clock::now();
      if (srv_->conf.Timeout > 0) {
        req.ctx.deadline = start + milliseconds(srv_->conf.Timeout);
      }
      ResponseWriter w;
      RunChain(*match.handler, w, req);
      srv_->Finished(req.method, req.route, req.target, req.ctx, w.Status(), start);
      LogRequest(w, req, start, srv_->conf.Verbose);
      Report(w.Status());
      srv_->in_flight.fetch_sub(1);
      ++gen_;
      pending_ = false;
      Write(w);
      return;
    }

    // Time limit: a timer on this connection; the work runs on after it fires.
    auto start = Context::Clock::now();
    ++gen_;
    pending_ = true;
    if (srv_->conf.Timeout > 0) {
      req.ctx.deadline = start + milliseconds(srv_->conf.Timeout);
      timer_.expires_after(milliseconds(srv_->conf.Timeout));
      timer_.async_wait([self = this->shared_from_this(), gen = gen_](beast::error_code ec) {
        if (!ec) {
          self->OnTimeout(gen);
        }
      });
    }
    timeout_log_ = std::make_shared<LogInfo>(req.method, req.target, req.remote_addr,
                                             std::string(req.Header("User-Agent")), req.ctx, start, req.route);
    srv_->pool->Post([self = this->shared_from_this(), gen = gen_, handler = match.handler, req = std::move(req),
                      start, settled = timeout_log_]() mutable {
      auto* srv = self->srv_;
      // Whether this task ends the request (else the timer has, with 503),
      // and whether its reply is on its way.
      bool owner = false, sent = false, failed = false;
      try {
        // Its time limit passed while it waited for a worker: the timer has
        // answered 503 (or is about to) and counts it. Running it anyway
        // would make every request queued behind it late too, and under
        // steady overload the server would serve nothing but such stale work.
        if (!req.ctx.Expired()) {
          ResponseWriter w;
          {
            // Outbound calls without a context of their own stop at the deadline.
            platform::CallDeadlineScope scope(req.ctx.deadline);
            self->RunChain(*handler, w, req);
          }
          // Past the time limit the client got 503, and that is what every
          // figure shows: the handler's own result is dropped.
          owner = !settled->settled.exchange(true);
          if (owner) {
            srv->Finished(req.method, req.route, req.target, req.ctx, w.Status(), start);
            LogRequest(w, req, start, srv->conf.Verbose);
            asio::post(self->stream_.get_executor(),
                       [self, gen, w = std::move(w)]() mutable { self->OnDone(gen, w); });
            sent = true;
          }
        }
      } catch (const std::exception& e) {
        failed = true;
        VX_LOG_ERROR_CTX(req.ctx, "request {} {} failed outside its handler: {}", req.method, req.route, e.what());
      } catch (...) {
        failed = true;
        VX_LOG_ERROR_CTX(req.ctx, "request {} {} failed outside its handler: unknown exception", req.method,
                         req.route);
      }
      if (failed && !sent && (owner || !settled->settled.exchange(true))) {
        // Answered 500 rather than left to the time limit, which may be off.
        self->Fail(gen, req, start);
      }
      srv->in_flight.fetch_sub(1);
    });
  }

  // The reply of a request whose worker task failed outside the handler.
  void Fail(std::uint64_t gen, const Request& req, Context::Clock::time_point start) {
    try {
      ResponseWriter w;
      w.ResetForError(500);
      srv_->Finished(req.method, req.route, req.target, req.ctx, 500, start);
      LogRequest(w, req, start, srv_->conf.Verbose);
      asio::post(stream_.get_executor(),
                 [self = this->shared_from_this(), gen, w = std::move(w)]() mutable { self->OnDone(gen, w); });
    } catch (...) {
      // Out of memory: the connection's timers end it.
    }
  }

  struct LogInfo {
    std::string method, target, remote, agent;
    Context ctx;
    Context::Clock::time_point start;
    std::string route;
    // Set by whichever ends the request first: its handler or the timer.
    std::atomic<bool> settled{false};
  };

  static void LogLine(int status, const std::string& method, const std::string& target, const std::string& remote,
                      std::string_view agent, const Context& ctx, Context::Clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Context::Clock::now() - start).count() / 1000.0;
    if (status >= 500) {
      VX_LOG_ERROR_CTX(ctx, "[HTTP] {} - {} {} - {} - {} - {:.1f}ms", status, method, target, remote, agent, ms);
    } else {
      VX_LOG_INFO_CTX(ctx, "[HTTP] {} - {} {} - {} - {} - {:.1f}ms", status, method, target, remote, agent, ms);
    }
  }

  static void LogRequest(const ResponseWriter& w, const Request& r, Context::Clock::time_point start,
                         bool verbose) {
    int status = w.Status();
    if (verbose) {
      VX_LOG_INFO_CTX(r.ctx, "[HTTP] {} - {} {} - {} - request headers: {}- request body: {} bytes - "
                      "reply headers: {}- reply body: {} bytes",
                      status, r.method, r.target, r.remote_addr, HeaderText(r.headers), r.body.size(),
                      HeaderText(w.SentHeaders()), w.BodyBytes());
    }
    LogLine(status, r.method, r.target, r.remote_addr, r.Header("User-Agent"), r.ctx, start);
  }

  // Worker side of the chain: recovery, gzip bodies, then the route's
  // handler (already wrapped with the token check and the middleware).
  void RunChain(const Handler& handler, ResponseWriter& w, Request& req) {
    try {
      if (ContainsNoCase(req.Header("Content-Encoding"), "gzip")) {
        auto plain = Gunzip(req.body, srv_->body_limit);
        if (plain.status == GunzipStatus::kTooLarge) {
          w.WriteHeader(413);
          return;
        }
        if (plain.status != GunzipStatus::kOk) {
          w.WriteHeader(400);
          return;
        }
        req.body = std::move(plain.out);
      }
      handler(w, req);
    } catch (const std::exception& e) {
      // With the stack of the recovery point (the throw's own frames are
      // unwound by now), at most one per StackCooldownMillis.
      std::string what = fmt::format("panic in route {} {}: {}", req.method, req.route, e.what());
      if (log::StackAllowed()) {
        log::WriteWithStack(log::Level::kError, std::move(what), __FILE__, __LINE__, &req.ctx);
      } else {
        VX_LOG_ERROR_CTX(req.ctx, "{}", what);
      }
      w.ResetForError(500);
    } catch (...) {
      std::string what = fmt::format("panic in route {} {}: unknown exception", req.method, req.route);
      if (log::StackAllowed()) {
        log::WriteWithStack(log::Level::kError, std::move(what), __FILE__, __LINE__, &req.ctx);
      } else {
        VX_LOG_ERROR_CTX(req.ctx, "{}", what);
      }
      w.ResetForError(500);
    }
  }

  void OnTimeout(std::uint64_t gen) {
    if (gen != gen_ || !pending_) {
      return;
    }
    auto info = timeout_log_;
    if (info && info->settled.exchange(true)) {
      return;  // the handler ended first; its reply is on its way to OnDone
    }
    pending_ = false;
    Report(503);
    if (info) {
      srv_->pool->Post([info, srv = srv_] {
        srv->Finished(info->method, info->route, info->target, info->ctx, 503, info->start);
        LogLine(503, info->method, info->target, info->remote, info->agent, info->ctx, info->start);
      });
    }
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
    timer_.cancel();
    Report(w.Status());
    Write(w);
  }

  // Tells the route's breaker how the request ended, once: the status the
  // client got, so a time-limit 503 counts as a failure too.
  void Report(int status) {
    if (!promise_) {
      return;
    }
    if (status >= 500) {
      promise_->Reject();
    } else {
      promise_->Accept();
    }
    promise_.reset();
  }

  // The reply is written as one header block and the body, serialised here
  // in the handler's header order: far cheaper per reply than a Beast
  // message and its serializer, which were a tenth of a pre-flight's cost.
  struct Outgoing {
    std::string head;
    std::string body;
    FileBody file;  // after body, read a piece at a time
  };

  static void AppendField(std::string& head, std::string_view name, std::string_view value) {
    head += name;
    head += ": ";
    // A line break in a value would end the header early: sent as a space.
    const size_t at = head.size();
    head += value;
    for (size_t i = at; i < head.size(); ++i) {
      if (head[i] == '\r' || head[i] == '\n') {
        head[i] = ' ';
      }
    }
    head += "\r\n";
  }

  void Write(ResponseWriter& w) {
    const int status = w.Status();
    const bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
    const bool keep = keep_alive_ && !srv_->stopping.load();
    const bool http10 = version_ == 10;
    auto out = std::make_shared<Outgoing>();
    std::string& head = out->head;
    head.reserve(512);
    head += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    const unsigned code = static_cast<unsigned>(status) % 1000;
    head += static_cast<char>('0' + code / 100);
    head += static_cast<char>('0' + code / 10 % 10);
    head += static_cast<char>('0' + code % 10);
    head += ' ';
    head += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    head += "\r\n";
    bool has_date = false;
    bool has_type = false;
    for (const auto& [k, v] : w.SentHeaders().fields()) {
      // Length and connection are the server's: from the body and keep-alive.
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Connection")) {
        continue;
      }
      has_date = has_date || beast::iequals(k, "Date");
      has_type = has_type || beast::iequals(k, "Content-Type");
      AppendField(head, k, v);
    }
    if (!has_date) {
      AppendField(head, "Date", DateHeader());
    }
    if (!no_body) {
      out->body = std::move(w.MutableBody());
      if (w.MutableFileBody().file) {
        out->file = std::move(w.MutableFileBody());
      }
      if (!has_type && !out->body.empty()) {
        AppendField(head, "Content-Type", DetectContentType(out->body));
      }
      char len[24];
      auto r = std::to_chars(len, len + sizeof(len), out->body.size() + static_cast<std::uint64_t>(out->file.length));
      AppendField(head, "Content-Length", std::string_view(len, static_cast<size_t>(r.ptr - len)));
    }
    if (!http10 && !keep) {
      AppendField(head, "Connection", "close");
    } else if (http10 && keep) {
      AppendField(head, "Connection", "keep-alive");
    }
    head += "\r\n";
    if constexpr (!kTls) {
      // Nearly every reply fits the socket's send buffer: written at once,
      // it needs no write timer, whose arming and cancelling cost two
      // timerfd updates per request. Only a reply the client is slow to
      // take waits, under WriteTimeout, for the rest to go.
      std::array<asio::const_buffer, 2> bufs{asio::buffer(out->head), asio::buffer(out->body)};
      boost::system::error_code ec;
      auto& sock = Lowest().socket();
      if (!sock.non_blocking()) {
        sock.non_blocking(true, ec);
      }
      size_t sent = ec ? 0 : sock.write_some(bufs, ec);
      if (ec && ec != asio::error::would_block) {
        Close();
        return;
      }
      if (sent == out->head.size() + out->body.size() && out->file.length == 0) {
        AfterWrite(keep);
        return;
      }
      if (sent < out->head.size()) {
        out->head.erase(0, sent);
      } else {
        out->body.erase(0, sent - out->head.size());
        out->head.clear();
      }
    }
    SendRest(std::move(out), keep);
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
      auto piece = out->file.file->ReadAt(out->file.offset, std::min(out->file.length, kFileChunk));
      if (!piece || piece->empty()) {
        // Unreadable or shorter than when its length was sent: the reply
        // cannot be completed, only cut off.
        VX_LOG_ERROR("[HTTP] file body ends {} bytes short: {}", out->file.length,
                     piece ? std::string("file shrank") : piece.error().message());
        Close();
        return;
      }
      out->file.offset += static_cast<std::int64_t>(piece->size());
      out->file.length -= static_cast<std::int64_t>(piece->size());
      out->body = std::move(*piece);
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
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Close(); });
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
  std::shared_ptr<LogInfo> timeout_log_;
  std::optional<breaker::Breaker::Promise> promise_;
  std::uint64_t gen_ = 0;
  bool pending_ = false;
  bool idle_ = false;
  bool keep_alive_ = true;
  unsigned version_ = 11;
};

}  // namespace

Handler Server::Impl::Wrap(const Route& route, const RouteOptions& opts) const {
  Handler h = route.handler;
  // Middleware in Use order: the first added runs first.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    h = (*it)(std::move(h));
  }
  if (opts.jwt) {
    h = [next = std::move(h), secret = opts.secret, callback = options.unauthorized](ResponseWriter& w,
                                                                                      Request& r) {
      auto claims = jwt::ParseRequest(r, secret);
      if (!claims) {
        VX_LOG_ERROR_CTX(r.ctx, "authorize failed: {}", claims.error().message());
        callback(w, r, claims.error());
        return;
      }
      for (auto& [k, v] : *claims) {
        if (!jwt::IsRegisteredClaim(k)) {
          r.ctx.values.insert_or_assign(k, std::move(v));
        }
      }
      next(w, r);
    };
  }
  return h;
}

platform::Error Server::Impl::Bind() {
  for (const auto& g : groups) {
    for (const auto& r : g.routes) {
      if (!r.handler) {
        return platform::Error("route without handler: " + r.method + " " + r.path);
      }
      // The route's breaker, found once here rather than by name per request.
      breaker::Breaker* br = internal ? nullptr : &breaker::Get(r.method + " " + r.path);
      if (auto err = router.Add(r.method, r.path, Wrap(r, g.options), r.light, br)) {
        return err;
      }
    }
  }
  return {};
}

platform::Error Server::Impl::LoadTls() {
  if (conf.CertFile.empty() && conf.KeyFile.empty()) {
    return {};
  }
  // Half a TLS setting must not quietly serve tokens in the clear.
  if (conf.CertFile.empty() || conf.KeyFile.empty()) {
    return platform::Error("tls: CertFile and KeyFile must be set together");
  }
  asio::ssl::context ctx(asio::ssl::context::tls_server);
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::single_dh_use);
  if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1) {
    return platform::Error("tls: cannot require TLS 1.2");
  }
  boost::system::error_code ec;
  ctx.use_certificate_chain_file(conf.CertFile, ec);
  if (ec) {
    return platform::Error("tls: load certificate " + conf.CertFile + ": " + ec.message());
  }
  // Also refuses a key that does not match the certificate.
  ctx.use_private_key_file(conf.KeyFile, asio::ssl::context::pem, ec);
  if (ec) {
    return platform::Error("tls: load key " + conf.KeyFile + ": " + ec.message());
  }
  tls.emplace(std::move(ctx));
  return {};
}

void Server::Impl::Accept() {
  auto& ctx = *iocs[next_ioc];
  next_ioc = (next_ioc + 1) % iocs.size();
  auto socket = std::make_shared<Socket>(ctx.get_executor());
  acceptor->async_accept(*socket, [this, socket](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
      return;
    }
    // Nothing may end the accept loop: whatever fails here, the next
    // accept is armed, after a pause when the process is short of something.
    milliseconds pause{0};
    try {
      if (ec) {
        if (auto n = accept_log.Hit()) {
          VX_LOG_ERROR("accept: {} ({} in the last second)", ec.message(), *n);
        }
        if (IsResourceExhausted(ec)) {
          // Accepting again at once would only fail again; idle
          // connections give their descriptors back meanwhile.
          pause = accept_backoff.Next();
          CloseOldestIdle();
        }
      } else if (!stopping.load()) {
        accept_backoff.Reset();
        Admit(std::move(*socket));
      }
    } catch (const std::exception& e) {
      VX_LOG_ERROR("accept: {}", e.what());
      pause = std::max(pause, accept_backoff.Next());
    }
    if (stopping.load()) {
      return;
    }
    if (pause.count() == 0) {
      Accept();
      return;
    }
    accept_timer->expires_after(pause);
    accept_timer->async_wait([this](beast::error_code tec) {
      if (!tec && !stopping.load()) {
        Accept();
      }
    });
  });
}

void Server::Impl::Admit(Socket socket) {
  size_t open = 0;
  {
    std::lock_guard lk(sessions_mu);
    open = sessions.size();
  }
  if (open >= max_sessions && CloseOldestIdle() == 0) {
    // Every connection is busy: this one is refused rather than left to
    // wait in the backlog.
    if (auto n = full_log.Hit()) {
      VX_LOG_ERROR("connections at the limit of {}, none idle: {} refused in the last second", max_sessions, *n);
    }
    boost::system::error_code ec;
    socket.close(ec);
    return;
  }
  boost::system::error_code nec;
  socket.set_option(tcp::no_delay(true), nec);
  if (tls) {
    std::make_shared<Session<TlsStream>>(this, std::move(socket), *tls)->Start();
  } else {
    std::make_shared<Session<Stream>>(this, std::move(socket))->Start();
  }
}

// Closes the oldest idle connections, a 64th of those open (at least one),
// so that one scan makes room for a burst of new ones. Returns how many it
// asked to close.
size_t Server::Impl::CloseOldestIdle() {
  std::vector<std::pair<std::int64_t, std::shared_ptr<SessionBase>>> idle;
  {
    std::lock_guard lk(sessions_mu);
    std::vector<std::pair<std::int64_t, SessionBase*>> found;
    for (auto& [p, weak] : sessions) {
      if (auto since = p->idle_since.load(std::memory_order_relaxed); since != 0) {
        found.emplace_back(since, p);
      }
    }
    const size_t want = std::min(found.size(), std::max<size_t>(1, sessions.size() / 64));
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(want), found.end());
    for (size_t i = 0; i < want; ++i) {
      // Not picked again while its close is on the way.
      found[i].second->idle_since.store(0, std::memory_order_relaxed);
      if (auto s = sessions[found[i].second].lock()) {
        idle.emplace_back(found[i].first, std::move(s));
      }
    }
  }
  // Released outside the lock: a session's destructor takes it.
  for (auto& [since, s] : idle) {
    s->CloseIfIdle();
  }
  return idle.size();
}

void Server::Impl::Shutdown() {
  std::unique_lock lk(state_mu);
  stop_requested = true;
  state_cv.notify_all();
  if (!running) {
    stopped = true;
    return;
  }
  if (shutting_down) {
    state_cv.wait(lk, [this] { return stopped; });
    return;
  }
  shutting_down = true;
  lk.unlock();

  stopping.store(true);
  asio::post(*iocs[0], [this] {
    boost::system::error_code ec;
    acceptor->close(ec);
  });
  auto close_idle = [this] {
    // The sessions are taken out under the lock and dropped after it: the
    // last reference may be one of these, and a session's destructor takes
    // the same lock.
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      std::lock_guard slk(sessions_mu);
      live.reserve(sessions.size());
      for (auto& [p, weak] : sessions) {
        if (auto s = weak.lock()) {
          live.push_back(std::move(s));
        }
      }
    }
    for (auto& s : live) {
      s->CloseIfIdle();
    }
  };
  close_idle();
  auto until = std::chrono::steady_clock::now() + milliseconds(conf.ShutdownGrace);
  while (in_flight.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Let the last replies go out, closing connections as they turn idle.
  auto settle = std::chrono::steady_clock::now() + milliseconds(500);
  while (std::chrono::steady_clock::now() < settle) {
    {
      std::lock_guard slk(sessions_mu);
      if (sessions.empty()) {
        break;
      }
    }
    close_idle();
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (auto& c : iocs) {
    c->stop();
  }
  for (auto& t : io_threads) {
    t.join();
  }
  io_threads.clear();
  pool->Join();
  pool.reset();
  StopTicker();
  if (metrics_server) {
    metrics_server->Stop();
  }
  // Destroys the connections still queued while this object is whole.
  acceptor.reset();
  accept_timer.reset();
  guards.clear();
  iocs.clear();

  lk.lock();
  stopped = true;
  running = false;
  state_cv.notify_all();
}

void Server::Impl::Finished(const std::string& method, const std::string& route, const std::string& target,
                            const Context& ctx, int status, Context::Clock::time_point start) {
  auto took = Context::Clock::now() - start;
  if (shedder) {
    shedder->Finish(took, status < 500);
  }
  if (internal) {
    return;
  }
  stats.Add(took);
  metrics.Observe(method, route, status, took);
  if (took > kSlowRequest) {
    VX_LOG_INFO_CTX(ctx, "[HTTP] {} - slowcall - {} {} - {:.1f}ms", status, method, target,
                    std::chrono::duration<double, std::milli>(took).count());
  }
}

platform::Error Server::Impl::StartMetrics() {
  if (internal || conf.Prometheus.Host.empty()) {
    return {};
  }
  ServerConf mc;
  mc.Host = conf.Prometheus.Host;
  mc.Port = conf.Prometheus.Port;
  mc.MaxConns = 64;
  mc.IoThreads = 1;
  mc.Workers = 2;
  mc.Mode = "dev";
  mc.CpuThreshold = 0;
  mc.StatInterval = 0;
  metrics_server = std::make_unique<Server>(std::move(mc));
  metrics_server->impl_->internal = true;
  std::string path = conf.Prometheus.Path.empty() ? "/metrics" : conf.Prometheus.Path;
  metrics_server->AddRoute(Route{"GET", path, [this](ResponseWriter& w, Request&) {
                                   std::string text = metrics.Text(in_flight.load());
                                   if (conf.ExtraMetrics) {
                                     text += conf.ExtraMetrics();
                                   }
                                   w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
                                   w.WriteHeader(200);
                                   w.Write(text);
                                 }});
  if (auto err = metrics_server->StartAsync()) {
    metrics_server.reset();
    return err;
  }
  return {};
}

void Server::Impl::StartTicker() {
  bool sample = shedder != nullptr;
  bool report = !internal && conf.StatInterval > 0;
  if (!sample && !report) {
    return;
  }
  if (report && !conf.MetricsUrl.empty()) {
    reporter = std::make_unique<Reporter>(conf.MetricsUrl, conf.Name);
  }
  ticker = std::thread([this, sample, report] {
    using SteadyClock = std::chrono::steady_clock;
    auto interval = milliseconds(std::max(1, conf.StatInterval));
    auto now = SteadyClock::now();
    auto next_cpu = now + kCpuInterval;
    auto last_stat = now;
    auto next_stat = now + interval;
    std::unique_lock lk(ticker_mu);
    while (!ticker_stop) {
      auto until = sample && report ? std::min(next_cpu, next_stat) : (sample ? next_cpu : next_stat);
      ticker_cv.wait_until(lk, until, [this] { return ticker_stop; });
      if (ticker_stop) {
        break;
      }
      lk.unlock();
      now = SteadyClock::now();
      if (sample && now >= next_cpu) {
        cpu.store(options.cpu->Read());
        next_cpu = now + kCpuInterval;
      }
      if (report && now >= next_stat) {
        auto elapsed = std::chrono::duration_cast<milliseconds>(now - last_stat);
        Stats::Summary summary = stats.Take();
        VX_LOG_INFO("{}", Stats::Line(summary, elapsed));
        if (reporter) {
          reporter->Post(summary, elapsed);
        }
        last_stat = now;
        next_stat = now + interval;
      }
      lk.lock();
    }
  });
}

void Server::Impl::StopTicker() {
  {
    std::lock_guard lk(ticker_mu);
    ticker_stop = true;
  }
  ticker_cv.notify_all();
  if (ticker.joinable()) {
    ticker.join();
  }
  reporter.reset();
}

Server::Server(ServerConf conf, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(conf), std::move(options))) {}

Server::~Server() { Stop(); }

void Server::AddRoutes(std::vector<Route> routes, RouteOptions options) {
  impl_->groups.push_back(Impl::Group{std::move(routes), std::move(options)});
}

void Server::Use(Middleware middleware) { impl_->middleware.push_back(std::move(middleware)); }

platform::Error Server::StartAsync() {
  auto& s = *impl_;
  {
    std::lock_guard lk(s.state_mu);
    if (s.running || s.stopped) {
      return platform::Error("server already started");
    }
  }
  if (auto err = s.Bind()) {
    VX_LOG_ERROR("{}", err.message());
    return err;
  }
  if (auto err = s.LoadTls()) {
    VX_LOG_ERROR("{}", err.message());
    return err;
  }
  if (auto err = s.StartMetrics()) {
    return err;
  }
  // From here a failed start also stops the metrics listener.
  auto fail = [&s](platform::Error err) {
    VX_LOG_ERROR("{}", err.message());
    if (s.metrics_server) {
      s.metrics_server->Stop();
      s.metrics_server.reset();
    }
    return err;
  };
  int io_threads = s.conf.IoThreads > 0 ? s.conf.IoThreads
                                        : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  for (int i = 0; i < io_threads; ++i) {
    s.iocs.push_back(std::make_unique<asio::io_context>(1));
    s.guards.emplace_back(asio::make_work_guard(s.iocs.back()->get_executor()));
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(s.conf.Host.empty() ? "0.0.0.0" : s.conf.Host, ec);
  if (ec) {
    return fail(platform::Error("listen " + s.conf.Host + ":" + std::to_string(s.conf.Port) + ": " + ec.message()));
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(s.conf.Port));
  s.acceptor.emplace(*s.iocs[0]);
  s.acceptor->open(ep.protocol(), ec);
  if (!ec) {
    s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    s.acceptor->bind(ep, ec);
  }
  if (!ec) {
    s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return fail(
        platform::Error("listen tcp " + s.conf.Host + ":" + std::to_string(s.conf.Port) + ": " + ec.message()));
  }
  s.port = s.acceptor->local_endpoint().port();
  s.pool = std::make_unique<WorkerPool>(static_cast<size_t>(std::max(1, s.conf.Workers)),
                                        static_cast<size_t>(std::max(s.conf.Workers, s.conf.MaxWorkers)));
  if (!s.internal && s.conf.Mode == "pro" && s.conf.CpuThreshold > 0) {
    if (!s.options.cpu) {
      s.options.cpu = NewSystemCpuSampler();
    }
    s.cpu.store(s.options.cpu->Read());
    s.shedder = std::make_unique<Shedder>(
        Shedder::Options{.cpu_threshold = s.conf.CpuThreshold, .cpu = [&s] { return s.cpu.load(); }, .now = {}});
  }
  s.StartTicker();
  // As many descriptors as the system grants, less a reserve for the
  // service's own connections; the metrics listener holds few.
  if (const std::uint64_t files = RaiseOpenFileLimit(); files > 0) {
    s.max_sessions = static_cast<size_t>(std::min<std::uint64_t>(files - DescriptorReserve(files), SIZE_MAX));
  }
  if (s.internal) {
    s.max_sessions = std::min<size_t>(s.max_sessions, 64);
  }
  s.accept_timer.emplace(s.iocs[0]->get_executor());
  s.Accept();
  for (int i = 0; i < io_threads; ++i) {
    s.io_threads.emplace_back([&s, i] {
      // The last line of defence: an exception out of a handler ends that
      // handler (and frees its connection), never the thread or the process.
      for (;;) {
        try {
          s.iocs[static_cast<size_t>(i)]->run();
          return;
        } catch (const std::exception& e) {
          VX_LOG_ERROR("[HTTP] I/O thread: {}", e.what());
        } catch (...) {
          VX_LOG_ERROR("[HTTP] I/O thread: unknown exception");
        }
      }
    });
  }
  std::lock_guard lk(s.state_mu);
  s.running = true;
  return {};
}

namespace {
std::atomic<bool> g_signalled{false};
void OnSignal(int) { g_signalled.store(true); }
}  // namespace

platform::Error Server::Start() {
  if (auto err = StartAsync()) {
    return err;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  struct sigaction old_int {};
  struct sigaction old_term {};
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  auto& s = *impl_;
  {
    std::unique_lock lk(s.state_mu);
    while (!s.stop_requested && !g_signalled.load()) {
      s.state_cv.wait_for(lk, milliseconds(50));
    }
  }
  Stop();
  g_signalled.store(false);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  return {};
}

void Server::Stop() {
  if (impl_) {
    impl_->Shutdown();
  }
}

int Server::Port() const { return impl_->port; }

int Server::MetricsPort() const { return impl_->metrics_server ? impl_->metrics_server->Port() : 0; }

}  // namespace platform::http
