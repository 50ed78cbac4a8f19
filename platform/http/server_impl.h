#pragma once

// The server's shared state, for the units of platform/http that make it up
// (sessions, chain, listener, metrics listener, statistics). Asio is
// included here: never include this header outside platform/http.
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/accept.h"
#include "platform/http/metrics.h"
#include "platform/http/report.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http/shedder.h"
#include "platform/http/stats.h"
#include "platform/http/worker_pool.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// One io_context per I/O thread: a connection lives on one thread, so it
// needs no strand, and the threads share no scheduler lock.
using IoExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, IoExecutor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         IoExecutor>;

// MaxBytes 0 means no limit of the service's own; the connection still caps
// a body at the largest allowed setting.
inline constexpr std::uint64_t kHardBodyLimit = 32u << 20;

// What the server needs of a connection, whatever its stream.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void CloseIfIdle() = 0;
  // Since when the connection waits for a request (steady clock ticks), 0
  // while it is busy: read by the acceptor to pick the oldest idle ones.
  std::atomic<std::int64_t> idle_since{0};
};

struct Server::Impl {
  struct Group {
    std::vector<Route> routes;
    RouteOptions options;
  };

  Impl(ServerConf c, ServerOptions o);

  ServerConf conf;
  ServerOptions options;
  std::vector<Group> groups;
  std::vector<Middleware> middleware;
  Router router;
  std::uint64_t body_limit = 0;

  // Set when serving over TLS; outlives every connection.
  std::shared_ptr<asio::ssl::context> tls;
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
  // Recovery, gzip bodies, then the handler: what runs of the chain
  // wherever the handler runs.
  void RunChain(const Handler& handler, ResponseWriter& w, Request& req) const;
  platform::Error Bind();
  platform::Error LoadTls();                 // tls_context.cpp
  platform::Error Listen();                  // listener.cpp
  void Accept();
  void Admit(Socket socket);
  size_t CloseOldestIdle();
  void CloseIdleSessions();
  void StartShedder();
  void StartIoThreads();
  void Shutdown();
  void StopThreads();
  platform::Error StartMetrics();            // metrics_listener.cpp
  void StartTicker();                        // ticker.cpp
  void StopTicker();
};

// A connection's life, from its first byte to its close (session_plain_*.cpp,
// session_tls_*.cpp).
void StartPlainSession(Server::Impl* srv, Socket socket);
void StartTlsSession(Server::Impl* srv, Socket socket, asio::ssl::context& tls);

}  // namespace platform::http
