#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "platform/base/error.h"
#include "platform/http/cpu.h"
#include "platform/http/types.h"

namespace platform::http {

// Plain server settings; the service's configuration reaches them by member
// name (platform::CopyFields), so a setting keeps one name in both.
struct ServerConf {
  std::string Host = "0.0.0.0";
  int Port = 0;                     // 0 picks a free port (see Server::Port)
  int MaxConns = 10000;             // requests in flight (queued or running); 503 beyond
  std::int64_t MaxBytes = 1048576;  // largest request body; 413 beyond; 0 = no limit of its own
  int Timeout = 3000;               // ms per request; 503 "Request Timeout" beyond; 0 = none
  bool Verbose = false;             // access log with request/response details
  // PEM certificate chain and private key: with both set the server speaks
  // only TLS (1.2 or later); a file that does not load fails StartAsync.
  std::string CertFile;
  std::string KeyFile;
  int IoThreads = 0;                // 0 = half the cores, rounded up
  int Workers = 64;                 // threads running route handlers (they block on I/O)
  int MaxWorkers = 1024;            // more threads started while those are all busy, at most this many
  int ReadTimeout = 30000;          // ms to receive one whole request (slow clients)
  int IdleTimeout = 60000;          // ms a keep-alive connection may stay idle
  int WriteTimeout = 30000;         // ms to send one reply
  std::uint32_t MaxHeaderBytes = 1 << 20;  // request line + headers; 431 beyond
  int ShutdownGrace = 5000;         // ms Stop() waits for requests in flight
  std::string Mode = "pro";         // dev | test | rt | pre | pro; load shedding only in pro
  int CpuThreshold = 900;           // thousandths of CPU above which requests may be shed; 0 = never
  // The metrics listener (Prometheus text format); it runs only when Host
  // is set. Port 0 picks a free port (see Server::MetricsPort).
  struct PrometheusConf {
    std::string Host;
    int Port = 9101;
    std::string Path = "/metrics";
  } Prometheus;
  int StatInterval = 60000;         // ms between two statistics log lines; 0 = none
  // Where each interval's statistics are also posted as JSON (see
  // report.h); empty: the log line only. Name names the service in them.
  std::string MetricsUrl;
  std::string Name;
  // More text for the metrics listener, appended after the server's own
  // (e.g. the RPC client's statistics).
  std::function<std::string()> ExtraMetrics;
};
BOOST_DESCRIBE_STRUCT(ServerConf::PrometheusConf, (), (Host, Port, Path))
BOOST_DESCRIBE_STRUCT(ServerConf, (), (Host, Port, MaxConns, MaxBytes, Timeout, Verbose, CertFile, KeyFile, IoThreads,
                                       Workers, MaxWorkers, ReadTimeout, IdleTimeout, WriteTimeout, MaxHeaderBytes,
                                       ShutdownGrace, Mode, CpuThreshold, Prometheus, StatInterval, MetricsUrl, Name,
                                       ExtraMetrics))

// Answers a failed token check (the route handler does not run).
using UnauthorizedCallback = std::function<void(ResponseWriter&, Request&, const platform::Error&)>;

struct ServerOptions {
  UnauthorizedCallback unauthorized;  // default: HTTP 401 with an empty body
  std::shared_ptr<CpuSampler> cpu;    // default: NewSystemCpuSampler(); read every 250 ms
};

// Options of one group of routes. Make the token check with WithJwt.
struct RouteOptions {
  bool jwt = false;
  std::string secret;
};

// The token-check option; a secret shorter than 8 bytes fails with
// "secret's length can't be less than 8".
platform::Result<RouteOptions> WithJwt(std::string secret);

// HTTP/1.1 server. Add routes and middleware, then Start(): routes and
// middleware are bound at start, so middleware added after AddRoutes
// still applies to those routes.
//
// Per request, in order: trace/span ids, access log, MaxConns, the route's
// circuit breaker (one per method and pattern; a 5xx reply counts as a
// failure; open: 503 with an empty body), load shedding (Mode "pro" with
// CpuThreshold > 0: 503 with an empty body), time limit, recovery,
// statistics (a log line per StatInterval, a line per request slower than
// 500 ms, the metrics), MaxBytes, gzip bodies; then the token check of
// protected routes; then the middleware (in Use order); then the handler.
class Server {
 public:
  explicit Server(ServerConf conf, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void AddRoutes(std::vector<Route> routes, RouteOptions options = {});
  void AddRoute(Route route, RouteOptions options = {}) { AddRoutes({std::move(route)}, std::move(options)); }
  void Use(Middleware middleware);

  // Binds the routes and the listen address and serves on background
  // threads; returns once listening (errors: bad or duplicate route,
  // address in use, ...).
  platform::Error StartAsync();
  // StartAsync, then serves until Stop() or SIGTERM/SIGINT, then shuts down
  // gracefully before returning.
  platform::Error Start();
  // Graceful shutdown: stop accepting, finish requests in flight (up to
  // ShutdownGrace), join the threads. Safe to call more than once.
  void Stop();

  // The bound port (after StartAsync), useful with Port 0.
  int Port() const;
  // The bound port of the metrics listener, or 0 when it does not run.
  int MetricsPort() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
