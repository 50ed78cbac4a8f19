#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Helpers for integration tests: the servers started by scripts/test are
// described by VX_* environment variables (VX_MYSQL_ADDR, VX_MYSQL_DSN,
// VX_MYSQL_SOCKET, VX_MYSQL_USER, VX_MYSQL_PASS, VX_REDIS_ADDR, VX_ETCD_ADDR,
// VX_SCRATCH). A missing variable fails the test; it never skips.
namespace testsupport {

// The variable's value; fails the current test (and returns "") when unset.
std::string Env(const char* name);
// The repository root (tests run with it as working directory).
std::string RepoRoot();
// Path of a built binary (e.g. "vorlix-api", "tools/erp-standin/erp-standin").
std::string BuildPath(const std::string& relative);

// A free loopback TCP port.
int FreePort();

// Creates a fresh database named prefix_<pid>_<n>, loads db/schema.sql into it
// and returns its name. Needs VX_MYSQL_SOCKET.
std::string CreateDatabase(const std::string& prefix);
// DSN for a database on the test MariaDB, with extra "&k=v" params appended.
std::string DsnFor(const std::string& db, const std::string& extra = "");
// Runs SQL through the mariadb client as root over the socket; returns the
// tab-separated output (no column names). Fails the test on error.
std::string MysqlQuery(const std::string& db, const std::string& sql);
// Runs a redis-cli command against VX_REDIS_ADDR; returns its raw output.
std::string RedisCli(const std::string& args);

// Runs a shell command; returns stdout and sets *status to the exit status.
std::string Shell(const std::string& cmd, int* status = nullptr);

// What went to standard output since ::testing::internal::CaptureStdout(),
// with the logger's queued text written out first.
std::string CapturedStdout();

// A child process, killed (SIGTERM, then SIGKILL) by PID when destroyed.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::string& log_path = "",
          const std::map<std::string, std::string>& env = {});
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  ~Process();
  pid_t pid() const { return pid_; }
  bool Running();
  // Sends SIGTERM and waits; returns the exit status (or 128+signal).
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Waits for the process to end by itself; -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Polls until a TCP connect to 127.0.0.1:port succeeds or the timeout passes.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A small blocking HTTP client for black-box tests (libcurl, no keep-alive
// surprises: one connection per request).
struct HttpReply {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // transport error, empty on success
  std::string Header(const std::string& lower_name) const;
  size_t HeaderCount(const std::string& lower_name) const;
};
HttpReply HttpDo(const std::string& method, const std::string& url, const std::string& body = "",
                 const std::vector<std::string>& headers = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// `text` as a gzip stream, for request and reply bodies.
std::string Gzip(const std::string& text);

}  // namespace testsupport
