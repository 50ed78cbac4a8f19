/*
 * Gives integration tests their tools: environment lookups, shell commands, child processes,
 * throwaway databases, free ports and HTTP requests. The MySQL and Redis helpers take their
 * addresses from Env and run command-line clients through Shell. Waiting, for a child to end or a
 * port to open, is polling through WaitUntil. A Process owns one child: pid_ stays above zero
 * until the child has been reaped, and status_ then keeps how it ended.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/log/log.h"
#include "tests/support/wait.h"

namespace testsupport {

// An empty value counts as unset. ADD_FAILURE marks the test as failed but does not end it, so the
// caller carries on with "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << "environment variable " << name << " is not set (run through scripts/test)";
    return "";
  }
  return v;
}

// VX_ROOT, when set and not empty, wins over the source path compiled in.
std::string RepoRoot() {
  const char* v = std::getenv("VX_ROOT");
  if (v != nullptr && *v != '\0') {
    return v;
  }
  return VORLIX_SOURCE_DIR;
}

std::string BuildPath(const std::string& relative) { return std::string(VORLIX_BINARY_DIR) + "/" + relative; }

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick an unused port, which getsockname then reads back. Nothing holds
  // the number once the socket is closed, so bind it soon.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Captures standard output only; callers that want error text add 2>&1 to the command. The status
// is -1 when the shell could not be started or was ended by a signal.
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) {
      *status = -1;
    }
    return out;
  }
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
    out.append(buf.data(), n);
  }
  int rc = pclose(p);
  if (status != nullptr) {
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  return out;
}

namespace {
// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}
}  // namespace

std::string MysqlQuery(const std::string& db, const std::string& sql) {
  std::string sock = Env("VX_MYSQL_SOCKET");
  // The SQL goes through a file, so it needs no shell quoting. Process id and thread hash in the
  // name keep parallel callers from sharing one.
  std::string tmp = "/tmp/vx_sql_" + std::to_string(getpid()) + "_" +
                    std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".sql";
  {
    // The inner scope closes the stream, so the whole text is on disk before the client reads it.
    std::ofstream f(tmp);
    f << sql;
  }
  int status = 0;
  std::string out = Shell("mariadb --no-defaults -N -B --socket=" + ShellQuote(sock) + " -uroot " +
                              (db.empty() ? "" : ShellQuote(db)) + " < " + tmp + " 2>&1",
                          &status);
  std::remove(tmp.c_str());
  if (status != 0) {
    ADD_FAILURE() << "mariadb failed: " << out << "\nSQL: " << sql;
  }
  return out;
}

std::string CreateDatabase(const std::string& prefix) {
  static std::atomic<int> n{0};
  // The counter tells apart the databases of one process, the pid those of parallel processes:
  // t_812_0, then t_812_1. Pids come round again, hence the DROP before the CREATE.
  std::string name = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  MysqlQuery("", "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name +
                     " CHARACTER SET utf8mb4;");
  std::ifstream f(RepoRoot() + "/db/schema.sql");
  if (f) {
    std::string schema((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    MysqlQuery(name, schema);
  }
  return name;
}

// The query string is already open here, so extra must begin with "&".
std::string DsnFor(const std::string& db, const std::string& extra) {
  return Env("VX_MYSQL_USER") + ":" + Env("VX_MYSQL_PASS") + "@tcp(" + Env("VX_MYSQL_ADDR") + ")/" + db +
         "?charset=utf8mb4&parseTime=true&loc=Local" + extra;
}

std::string RedisCli(const std::string& args) {
  std::string addr = Env("VX_REDIS_ADDR");
  auto colon = addr.rfind(':');
  return Shell("redis-cli -h " + addr.substr(0, colon) + " -p " + addr.substr(colon + 1) + " " + args +
               " 2>&1");
}

Process::Process(const std::vector<std::string>& argv, const std::string& log_path,
                 const std::map<std::string, std::string>& env) {
  pid_ = fork();
  if (pid_ == 0) {
    // In a process group of its own the child does not get signals meant for the test's group,
    // such as Ctrl-C in a terminal.
    setpgid(0, 0);
    if (!log_path.empty()) {
      // Append mode keeps the output of an earlier process that logged to the same path.
      FILE* f = std::fopen(log_path.c_str(), "a");
      if (f != nullptr) {
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
      }
    }
    for (const auto& [k, v] : env) {
      setenv(k.c_str(), v.c_str(), 1);
    }
    // The pointers refer to argv's own strings, and execv needs the closing null. It does not
    // search PATH, so argv[0] must be a path.
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be written twice.
    _exit(127);
  }
}

// Clearing the source's pid_ leaves one owner, so its destructor does not stop the child that
// moved.
Process::Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0) {
      Stop();
    }
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) {
    Stop();
  }
}

// Asking also reaps: once the child has ended, its status is stored and pid_ cleared, so a later
// Stop cannot signal a reused pid. Death by signal 9 is stored as 137.
bool Process::Running() {
  if (pid_ <= 0) {
    return false;
  }
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return false;
  }
  return true;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (!WaitUntil([this] { return !Running(); }, timeout)) {
    return -1;
  }
  return status_;
}

int Process::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return status_;
  }
  kill(pid_, SIGTERM);
  // -1 means a timeout here, and pid_ confirms that the child is still unreaped. SIGKILL cannot be
  // caught, so the blocking waitpid that follows comes back.
  if (Wait(grace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
    pid_ = -1;
  }
  return status_;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
  // another try.
  auto accepts = [port] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    close(fd);
    return rc == 0;
  };
  return WaitUntil(accepts, timeout, std::chrono::milliseconds(20));
}

std::string HttpReply::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

size_t HttpReply::HeaderCount(const std::string& lower_name) const { return headers.count(lower_name); }

namespace {
// curl takes any return value other than the size it passed as an error and aborts the transfer.
size_t WriteBody(char* p, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  return size * n;
}
// Called once for each header line. "Content-Type: text/html\r\n" is stored as content-type with
// value text/html; the closing blank line has no colon and is skipped.
size_t WriteHeader(char* p, size_t size, size_t n, void* ud) {
  auto* reply = static_cast<HttpReply*>(ud);
  std::string line(p, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    reply->headers.clear();  // a new response (after 100-continue or redirects)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.erase(0, 1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.pop_back();
    }
    reply->headers.emplace(name, value);
  }
  return size * n;
}
}  // namespace

HttpReply HttpDo(const std::string& method, const std::string& url, const std::string& body,
                 const std::vector<std::string>& headers, std::chrono::milliseconds timeout) {
  HttpReply reply;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  // Changing only the verb would leave curl waiting for a body that a HEAD reply never has.
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  // An empty POST or PUT still sends a content length of 0. curl does not copy the body, and the
  // explicit size lets it contain zero bytes.
  if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* list = nullptr;
  bool has_ct = false;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    std::string lower = h;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.rfind("content-type:", 0) == 0) {
      has_ct = true;
    }
  }
  if (!has_ct) {
    list = curl_slist_append(list, "Content-Type:");  // no default form content type
  }
  // An empty Expect header stops curl from pausing for a 100-continue before larger bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    reply.error = curl_easy_strerror(rc);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return reply;
}

std::string CapturedStdout() {
  platform::log::Flush();
  return ::testing::internal::GetCapturedStdout();
}

std::string Gzip(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits selects a gzip wrapper instead of a zlib one.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case plus the larger gzip header, so that a single deflate call with
  // Z_FINISH completes the stream.
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace testsupport
