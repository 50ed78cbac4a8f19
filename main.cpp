// vorlix-api: the field-marketing mini-program's HTTP JSON service.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/flags.h"
#include "internal/handler/mount.h"
#include "internal/svc/service_context.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/sql/conn.h"
#include "transform/schema.h"

// Read by jemalloc when linked in: a background thread hands freed pages back
// within about a second, also while the process is idle.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

namespace {

// The failed-token callback: envelope code 401 with HTTP 200; the request is
// not read.
const platform::http::ServerOptions withUnauthorizedCallback = handler::ServerOptionsOf();

// SIGTERM and SIGINT, blocked in main and in every thread started after it,
// are taken by Wait: no stop signal can end the process before the server
// has shut down gracefully.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Wait() const {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_{};
};

// Stops the server (and so closes the logs) however main ends.
struct ServerStopper {
  platform::http::Server& server;
  ~ServerStopper() {
    server.Stop();
    platform::log::Close();
  }
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The ERP schema is in the message registry before anything else runs.
  transform::RegisterSchema();

  config::Flags flags = config::ParseFlags(std::vector<std::string>(argv + 1, argv + argc),
                                           argc > 0 ? argv[0] : "vorlix-api");
  if (flags.exit) {
    std::fputs(flags.output.c_str(), stderr);
    return flags.exit_code;
  }

  // The file is used as written: nothing from the environment is substituted.
  platform::Result<config::Config> loaded = config::Load(flags.configFile);
  if (!loaded) {
    return Fail(loaded.error().message());
  }
  const config::Config& c = *loaded;
  config::RedactSecrets(c);
  StopSignals stop_signals;

  // MySQL and Redis are first contacted by a request; the ERP is dialled here,
  // so that a missing ERP stops start-up.
  platform::sql::Init();
  auto ctx = svc::NewServiceContext(c);
  if (!ctx) {
    return Fail(ctx.error().message());
  }

  // Applying the service settings sets up the logs before the server exists.
  if (platform::Error e = c.SetUp()) {
    return Fail(e.message());
  }
  platform::http::Server server(handler::ServerConfOf(c), withUnauthorizedCallback);

  // However main ends from here on, the server is stopped and the logs closed.
  ServerStopper stopper{server};

  // Routes and middleware are bound when serving starts, so the CORS
  // middleware mounted after the API routes still applies to them.
  if (platform::Error e = handler::Mount(server, **ctx)) {
    return Fail(e.message());
  }

  std::printf("Starting server at %s:%d...\n", c.Host.c_str(), c.Port);
  std::fflush(stdout);  // a pipe would hold the line back while serving

  if (platform::Error e = server.StartAsync()) {
    VX_LOG_ERROR("{}", e.message());
    return Fail(e.message());
  }
  // Serves until SIGTERM or SIGINT; the stopper then shuts down gracefully.
  stop_signals.Wait();
  return 0;
}
