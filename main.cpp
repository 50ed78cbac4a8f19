// vorlix-api: the field-marketing mini-program's HTTP JSON service.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/flags.h"
#include "platform/log/log.h"

namespace {

// Closes the logs however main ends, once the service settings are applied.
struct LogCloser {
  ~LogCloser() { platform::log::Close(); }
};

// Blocks SIGTERM and SIGINT in every thread started after it and waits for
// one of them.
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

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Command line.
  config::Flags flags = config::ParseFlags(std::vector<std::string>(argv + 1, argv + argc),
                                           argc > 0 ? argv[0] : "vorlix-api");
  if (flags.exit) {
    std::fputs(flags.output.c_str(), stderr);
    return flags.exit_code;
  }

  // 2. Configuration, used as written.
  platform::Result<config::Config> loaded = config::Load(flags.configFile);
  if (!loaded) {
    return Fail(loaded.error().message());
  }
  const config::Config& c = *loaded;
  config::RedactSecrets(c);

  // 3. Service context: built here once it exists.

  // 4. Server from the service settings; creating it applies them (logging).
  StopSignals stop_signals;
  if (platform::Error e = c.SetUp()) {
    return Fail(e.message());
  }
  // 5. From here on the logs are closed whenever main ends.
  LogCloser close_logs;

  // 6-9. Routes, CORS middleware, pre-flight and static routes: added here.

  // 10. The start line.
  std::printf("Starting server at %s:%d...\n", c.Host.c_str(), c.Port);
  std::fflush(stdout);

  // 11. Serve until SIGTERM or SIGINT.
  stop_signals.Wait();

  // 12. Stop (the logs close on return).
  return 0;
}
