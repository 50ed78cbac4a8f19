// The server's life: routes bound at start (with the token check, the
// middleware and recovery around each handler), the threads, and shutdown.
//
// Threads: IoThreads run the acceptor and every connection (each on one
// thread of its own); route work runs on a pool of Workers, growing to
// MaxWorkers while all are busy, because handlers block on MySQL, Redis,
// gRPC and curl. A connection's socket and timer are touched only from its
// thread; the worker hands its reply back by posting to it.
#include "platform/http/server.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>

#include "platform/base/gzip.h"
#include "platform/breaker/breaker.h"
#include "platform/http/jwt.h"
#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

using std::chrono::milliseconds;

namespace {

// Used when the options bring no callback: a bare 401 with no body.
void DefaultUnauthorized(ResponseWriter& w, Request&, const platform::Error&) { w.WriteHeader(401); }

// Plain substring search, so "gzip" is also found in a list such as "deflate, GZIP". An empty
// needle matches.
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

// With the stack of the recovery point (the throw's own frames are unwound
// by now), at most one per StackCooldownMillis.
void LogPanic(Request& req, std::string_view what) {
  std::string line = fmt::format("panic in route {} {}: {}", req.method, req.route, what);
  if (log::StackAllowed()) {
    log::WriteWithStack(log::Level::kError, std::move(line), __FILE__, __LINE__, &req.ctx);
  } else {
    VX_LOG_ERROR_CTX(req.ctx, "{}", line);
  }
}

std::atomic<bool> g_signalled{false};
void OnSignal(int) { g_signalled.store(true); }

}  // namespace

platform::Result<RouteOptions> WithJwt(std::string secret) {
  // Refused here, when the options are built, so a short secret never reaches the route table.
  if (secret.size() < 8) {
    return platform::Fail("secret's length can't be less than 8");
  }
  RouteOptions o;
  o.jwt = true;
  o.secret = std::move(secret);
  return o;
}

Server::Impl::Impl(ServerConf c, ServerOptions o) : conf(std::move(c)), options(std::move(o)) {
  if (!options.unauthorized) {
    options.unauthorized = DefaultUnauthorized;
  }
  body_limit = conf.MaxBytes > 0 ? static_cast<std::uint64_t>(conf.MaxBytes) : kHardBodyLimit;
}

// Builds the route's handler from the inside out. With middleware A and B, B wraps the handler and
// A wraps the result, so A runs first. The token check is added last and so runs before them all:
// middleware of a protected route sees only requests with a valid token.
Handler Server::Impl::Wrap(const Route& route, const RouteOptions& opts) const {
  Handler h = route.handler;
  // Middleware in Use order: the first added runs first.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    h = (*it)(std::move(h));
  }
  if (opts.jwt) {
    // The secret and the callback are captured by value, so the handler does not depend on opts.
    h = [next = std::move(h), secret = opts.secret, callback = options.unauthorized](ResponseWriter& w,
                                                                                      Request& r) {
      auto claims = jwt::ParseRequest(r, secret);
      if (!claims) {
        VX_LOG_ERROR_CTX(r.ctx, "authorize failed: {}", claims.error().message());
        callback(w, r, claims.error());
        return;
      }
      for (auto& [k, v] : *claims) {
        // Registered claims are left out of the context; the others replace a value of the same
        // name.
        if (!jwt::IsRegisteredClaim(k)) {
          r.ctx.values.insert_or_assign(k, std::move(v));
        }
      }
      next(w, r);
    };
  }
  return h;
}

// Worker side of the chain: recovery, gzip bodies, then the route's
// handler (already wrapped with the token check and the middleware).
void Server::Impl::RunChain(const Handler& handler, ResponseWriter& w, Request& req) const {
  try {
    if (ContainsNoCase(req.Header("Content-Encoding"), "gzip")) {
      auto plain = Gunzip(req.body, body_limit);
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
    LogPanic(req, e.what());
    w.ResetForError(500);
  } catch (...) {
    LogPanic(req, "unknown exception");
    w.ResetForError(500);
  }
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

void Server::Impl::StartShedder() {
  if (internal || conf.Mode != "pro" || conf.CpuThreshold <= 0) {
    return;
  }
  if (!options.cpu) {
    options.cpu = NewSystemCpuSampler();
  }
  cpu.store(options.cpu->Read());
  shedder = std::make_unique<Shedder>(
      Shedder::Options{.cpu_threshold = conf.CpuThreshold, .cpu = [this] { return cpu.load(); }, .now = {}});
}

void Server::Impl::StartIoThreads() {
  for (size_t i = 0; i < iocs.size(); ++i) {
    io_threads.emplace_back([this, i] {
      // The last line of defence: an exception out of a handler ends that
      // handler (and frees its connection), never the thread or the process.
      for (;;) {
        try {
          iocs[i]->run();
          return;
        } catch (const std::exception& e) {
          VX_LOG_ERROR("[HTTP] I/O thread: {}", e.what());
        } catch (...) {
          VX_LOG_ERROR("[HTTP] I/O thread: unknown exception");
        }
      }
    });
  }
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
  CloseIdleSessions();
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
    CloseIdleSessions();
    std::this_thread::sleep_for(milliseconds(10));
  }
  StopThreads();

  lk.lock();
  stopped = true;
  running = false;
  state_cv.notify_all();
}

void Server::Impl::StopThreads() {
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
  // Half the cores: an I/O thread's work per request is short, and one that
  // sleeps between events pays a wake-up for each, so fewer, busier threads
  // cost less per request and leave the cores to the workers and databases.
  int io_threads = s.conf.IoThreads > 0
                       ? s.conf.IoThreads
                       : std::max(1, static_cast<int>((std::thread::hardware_concurrency() + 1) / 2));
  for (int i = 0; i < io_threads; ++i) {
    s.iocs.push_back(std::make_unique<asio::io_context>(1));
    s.guards.emplace_back(asio::make_work_guard(s.iocs.back()->get_executor()));
  }
  if (auto err = s.Listen()) {
    // A failed start also stops the metrics listener.
    VX_LOG_ERROR("{}", err.message());
    if (s.metrics_server) {
      s.metrics_server->Stop();
      s.metrics_server.reset();
    }
    return err;
  }
  s.pool = std::make_unique<WorkerPool>(static_cast<size_t>(std::max(1, s.conf.Workers)),
                                        static_cast<size_t>(std::max(s.conf.Workers, s.conf.MaxWorkers)));
  s.StartShedder();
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
  s.StartIoThreads();
  std::lock_guard lk(s.state_mu);
  s.running = true;
  return {};
}

// Blocks until SIGINT, SIGTERM or a Stop from another thread, then shuts down and puts the earlier
// signal handlers back.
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
      // The signal handler cannot notify, so the flag is polled every 50 ms. A Stop from elsewhere
      // does notify and wakes this at once.
      s.state_cv.wait_for(lk, milliseconds(50));
    }
  }
  // If another thread called Stop, this waits until that shutdown is complete.
  Stop();
  // Cleared so that a later Start in the same process does not end immediately.
  g_signalled.store(false);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  return {};
}

// May be called repeatedly, as the destructor does after an explicit Stop.
void Server::Stop() {
  if (impl_) {
    impl_->Shutdown();
  }
}

// 0 until StartAsync has bound the socket.
int Server::Port() const { return impl_->port; }

int Server::MetricsPort() const { return impl_->metrics_server ? impl_->metrics_server->Port() : 0; }

}  // namespace platform::http
