/*
 * Talks to one Redis node over a pool of non-blocking sockets, optionally with TLS, while hiredis
 * formats commands and parses replies. A command goes from a Client helper through Do to
 * DoSequence, which borrows a connection from Acquire, runs the commands and either hands it to
 * Release or closes it and calls Discard. An error reply from Redis leaves the connection
 * reusable; I/O failures and timeouts do not. Socket waits poll against an absolute deadline, so
 * repeated waits do not extend it. The mutex guards the idle list and open count, and is not held
 * during network calls.
 */
#include "platform/cache/redis.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/call_deadline.h"

namespace platform::cache {

namespace {

using Clock = std::chrono::steady_clock;

// Lower-cases the first letter so that the text reads on inside a longer message, as in "connect:
// connection refused".
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

// Milliseconds left until the deadline for poll(); 0 once it has passed.
int PollMillis(Clock::time_point deadline) {
  // A remainder under one millisecond rounds to 0, which makes poll check once and return.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { kReady, kTimeout, kFailed };

Wait WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, PollMillis(deadline));
    // Also taken when the socket reports an error or hang-up; the caller's next read, write or
    // SO_ERROR check then finds the reason.
    if (n > 0) {
      return Wait::kReady;
    }
    if (n == 0) {
      return Wait::kTimeout;
    }
    // An interrupted poll starts again with the time that is left, as the deadline is absolute.
    if (errno != EINTR) {
      return Wait::kFailed;
    }
  }
}

// Copies the hiredis tree, recursing into arrays, so the caller can free it right after. An error
// reply becomes a failed Result with Redis's own text, which Cluster::Do reads for MOVED and ASK;
// one error inside an array fails the whole array.
Result<Reply> Convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.str.assign(r->str, r->len);
      return out;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.str.assign(r->str, r->len);
      return out;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r->integer;
      return out;
    case REDIS_REPLY_NIL:
      return out;
    case REDIS_REPLY_ERROR:
      return Fail(std::string(r->str, r->len));
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      for (size_t i = 0; i < r->elements; ++i) {
        auto e = Convert(r->element[i]);
        if (!e) {
          return Fail(e.error());
        }
        out.elements.push_back(std::move(*e));
      }
      return out;
    default:
      return Fail("redis: unexpected reply type");
  }
}

// The oldest queued OpenSSL error as text, clearing the queue.
std::string SslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) {
    return "unknown error";
  }
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

}  // namespace

// The TLS settings shared by a node's connections: trusted CAs, peer
// verification on. A CA file that does not load fails every dial with
// that reason.
struct TlsContext {
  SSL_CTX* ctx = nullptr;
  std::string error;

  explicit TlsContext(std::string ca_file) {
    if (ca_file.empty()) {
      // The environment variable is read only when the options name no file; if neither gives one,
      // OpenSSL's default paths are used.
      if (const char* env = std::getenv("VX_REDIS_CA_FILE"); env != nullptr) {
        ca_file = env;
      }
    }
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
      error = "tls: " + SslErrorText();
      return;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // SSL_write may now return after part of the data and be repeated from another buffer address,
    // which is why SslWriteAll loops over the rest.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    int ok = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                             : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    if (ok != 1) {
      error = "tls: cannot load CA certificates" + (ca_file.empty() ? std::string() : " from " + ca_file) + ": " +
              SslErrorText();
    }
  }
  ~TlsContext() {
    if (ctx != nullptr) {
      SSL_CTX_free(ctx);
    }
  }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
};

// One TCP (optionally TLS) connection with its own reply reader.
class Connection {
 public:
  enum class Failure { kNone, kIo, kTimeout };

  Connection(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)), reader_(redisReaderCreate()) {}
  ~Connection() {
    if (reader_ != nullptr) {
      redisReaderFree(reader_);
    }
    // SSL_free leaves the socket open, because SSL_set_fd does not pass on ownership, so close
    // follows separately.
    if (ssl_ != nullptr) {
      SSL_free(ssl_);
    }
    ::close(fd_);
  }

  // Runs the TLS handshake on the connected socket, verifying the server's
  // certificate against the trusted CAs and the host dialled: an IP
  // address must appear among its IP names, a host name among its DNS names.
  Error StartTls(const TlsContext& tls, const std::string& host, std::chrono::milliseconds timeout) {
    if (!tls.error.empty()) {
      return Error(tls.error);
    }
    ssl_ = SSL_new(tls.ctx);
    if (ssl_ == nullptr) {
      return Error("tls: " + SslErrorText());
    }
    SSL_set_fd(ssl_, fd_);
    in6_addr ip{};
    bool is_ip = ::inet_pton(AF_INET, host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // SNI carries host names only, so it is set just in the name branch. The flag there refuses
    // wildcards that cover only part of a label, such as w*.
    if (is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_, host.c_str());
      SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) {
        return {};
      }
      int err = SSL_get_error(ssl_, rc);
      // On a non-blocking socket this is the normal path: wait for the direction OpenSSL names,
      // then call SSL_connect again.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        Wait w = WaitFd(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w == Wait::kTimeout) {
          return Error("tls handshake " + addr_ + ": i/o timeout");
        }
        if (w == Wait::kFailed) {
          return Error("tls handshake " + addr_ + ": " + ErrnoText(errno));
        }
        continue;
      }
      // Checked before the general errors, so a rejected certificate is reported with its reason.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return Error("tls handshake " + addr_ + ": certificate verify failed: " +
                     X509_verify_cert_error_string(verify));
      }
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        return Error("tls handshake " + addr_ + ": " + (errno != 0 ? ErrnoText(errno) : std::string("EOF")));
      }
      return Error("tls handshake " + addr_ + ": " + SslErrorText());
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command and reads its reply. After an I/O failure or a
  // timeout the connection must not be reused (a late reply would be read
  // as the answer to the next command).
  Result<Reply> Run(const std::vector<std::string_view>& args, std::chrono::milliseconds timeout) {
    // Both flags describe the latest command only; DoSequence reads them to decide on reuse and
    // retry.
    failure_ = Failure::kNone;
    received_ = false;
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    char* cmd = nullptr;
    int len = redisFormatCommandArgv(&cmd, static_cast<int>(args.size()), argv.data(), lens.data());
    // Nothing has been sent yet, so failure_ stays kNone and the connection can go back to the
    // pool.
    if (len < 0 || cmd == nullptr) {
      return Fail("redis: cannot format command");
    }
    std::string_view out(cmd, static_cast<size_t>(len));
    auto deadline = Clock::now() + timeout;
    Error werr = WriteAll(out, deadline);
    redisFreeCommand(cmd);
    if (werr) {
      return Fail(werr);
    }
    return ReadReply(deadline);
  }

  Failure failure() const { return failure_; }
  bool reusable() const { return failure_ == Failure::kNone; }
  // Whether any byte of the last command's reply arrived.
  bool received_bytes() const { return received_; }

 private:
  Error IoError(const char* op, int err) {
    failure_ = Failure::kIo;
    return Error(std::string(op) + " tcp " + addr_ + ": " + ErrnoText(err));
  }
  Error TimeoutError(const char* op) {
    failure_ = Failure::kTimeout;
    return Error(std::string(op) + " tcp " + addr_ + ": i/o timeout");
  }

  Error WriteAll(std::string_view data, Clock::time_point deadline) {
    if (ssl_ != nullptr) {
      return SslWriteAll(data, deadline);
    }
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default
      // end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Wait w = WaitFd(fd_, POLLOUT, deadline);
        if (w == Wait::kTimeout) {
          return TimeoutError("write");
        }
        if (w == Wait::kFailed) {
          return IoError("write", errno);
        }
        continue;
      }
      return IoError("write", errno);
    }
    return {};
  }

  Error SslWriteAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      // SSL_get_error also looks at the thread's error queue, so leftovers from earlier calls must
      // be cleared first.
      ERR_clear_error();
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      // TLS may need to read before it can go on writing, so the wait follows OpenSSL's answer
      // rather than assuming POLLOUT.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        Wait w = WaitFd(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w == Wait::kTimeout) {
          return TimeoutError("write");
        }
        if (w == Wait::kFailed) {
          return IoError("write", errno);
        }
        continue;
      }
      failure_ = Failure::kIo;
      return Error("write tls " + addr_ + ": " + SslErrorText());
    }
    return {};
  }

  // Bytes read into buf; 0 at end of stream; -1 with errno set (EAGAIN when
  // the socket must become readable, or writable when *want_write).
  ssize_t Receive(char* buf, size_t size, bool* want_write, std::string* tls_error) {
    *want_write = false;
    if (ssl_ == nullptr) {
      return ::recv(fd_, buf, size, 0);
    }
    ERR_clear_error();
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    if (n > 0) {
      return n;
    }
    int err = SSL_get_error(ssl_, n);
    switch (err) {
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_WANT_READ:
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_WANT_WRITE:
        *want_write = true;
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
          // With no queued error and errno still 0 from ReadReply, the peer closed without a TLS
          // goodbye.
          if (errno == 0) {
            return 0;
          }
          return -1;
        }
        [[fallthrough]];
      default:
        *tls_error = SslErrorText();
        // EPROTO keeps ReadReply from taking a TLS failure for an interrupted read, which it tests
        // first.
        errno = EPROTO;
        return -1;
    }
  }

  Result<Reply> ReadReply(Clock::time_point deadline) {
    char buf[16384];
    // Each round first asks the reader for a complete reply and only then reads more. A reply
    // split over several reads gathers inside reader_; raw stays null until it is whole.
    for (;;) {
      void* raw = nullptr;
      if (redisReaderGetReply(reader_, &raw) != REDIS_OK) {
        failure_ = Failure::kIo;
        return Fail("redis: protocol error: " + std::string(reader_->errstr));
      }
      if (raw != nullptr) {
        auto* r = static_cast<redisReply*>(raw);
        // A Redis error reply makes this a failed Result while failure_ stays kNone, so the
        // connection remains usable.
        auto out = Convert(r);
        freeReplyObject(r);
        return out;
      }
      bool want_write = false;
      std::string tls_error;
      // recv and SSL_read may leave errno alone at end of stream; Receive needs the zero to
      // recognise that case.
      errno = 0;
      ssize_t n = Receive(buf, sizeof(buf), &want_write, &tls_error);
      if (n > 0) {
        received_ = true;
        if (redisReaderFeed(reader_, buf, static_cast<size_t>(n)) != REDIS_OK) {
          failure_ = Failure::kIo;
          return Fail("redis: protocol error: " + std::string(reader_->errstr));
        }
        continue;
      }
      if (n == 0) {
        failure_ = Failure::kIo;
        return Fail("read tcp " + addr_ + ": EOF");
      }
      if (errno == EINTR) {
        continue;
      }
      if (!tls_error.empty()) {
        failure_ = Failure::kIo;
        return Fail("read tls " + addr_ + ": " + tls_error);
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Wait w = WaitFd(fd_, want_write ? POLLOUT : POLLIN, deadline);
        if (w == Wait::kTimeout) {
          return Fail(TimeoutError("read"));
        }
        if (w == Wait::kFailed) {
          return Fail(IoError("read", errno));
        }
        continue;
      }
      return Fail(IoError("read", errno));
    }
  }

  int fd_;
  std::string addr_;
  redisReader* reader_;
  SSL* ssl_ = nullptr;
  Failure failure_ = Failure::kNone;
  bool received_ = false;
};

namespace {

// Tries the resolved addresses in order and returns the first connected socket, owned by the
// caller. On failure the message tells of the last address tried.
Result<int> Dial(const std::string& host, const std::string& port, const std::string& addr,
                 std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    return Fail("dial tcp " + addr + ": lookup " + host + ": " + ::gai_strerror(gai));
  }
  // The limit starts after the name lookup and is shared by all addresses.
  auto deadline = Clock::now() + timeout;
  std::string last = "dial tcp " + addr + ": no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = "dial tcp " + addr + ": socket: " + ErrnoText(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      Wait w = WaitFd(fd, POLLOUT, deadline);
      if (w == Wait::kTimeout) {
        ::close(fd);
        last = "dial tcp " + addr + ": i/o timeout";
        continue;
      }
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded, and
      // its value is put into errno for the message below.
      int soerr = 0;
      socklen_t sl = sizeof(soerr);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      rc = soerr == 0 && w == Wait::kReady ? 0 : -1;
      errno = soerr != 0 ? soerr : errno;
    }
    if (rc < 0) {
      last = "dial tcp " + addr + ": connect: " + ErrnoText(errno);
      ::close(fd);
      continue;
    }
    // Turns off Nagle's algorithm, so a small command is not held back waiting for earlier data to
    // be acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::freeaddrinfo(res);
    return fd;
  }
  ::freeaddrinfo(res);
  return Fail(last);
}

}  // namespace

Redis::Redis(std::string addr, std::string pass, RedisOptions opts)
    : addr_(std::move(addr)), pass_(std::move(pass)), opts_(std::move(opts)) {
  // The last colon splits off the port: "[::1]:6380" gives host "::1" once the brackets are cut,
  // and "redis1" alone gets port 6379.
  auto colon = addr_.rfind(':');
  if (colon == std::string::npos) {
    host_ = addr_;
    port_ = "6379";
  } else {
    host_ = addr_.substr(0, colon);
    port_ = addr_.substr(colon + 1);
  }
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') {
    host_ = host_.substr(1, host_.size() - 2);
  }
  if (opts_.tls) {
    tls_ = std::make_shared<TlsContext>(opts_.tls_ca_file);
  }
}

Redis::~Redis() = default;

// Lends an idle connection or dials a new one. reused tells DoSequence whether a failure may be
// due to a stale connection.
Result<std::unique_ptr<Connection>> Redis::Acquire(bool& reused) {
  {
    std::unique_lock lock(mu_);
    // Every wait here and below is the client's own limit, or less when the
    // request the thread works for ends sooner.
    bool ok = cv_.wait_until(lock, platform::CallEnd(opts_.acquire_timeout),
                             [&] { return !idle_.empty() || open_ < opts_.max_open; });
    if (!ok) {
      return Fail("redis: connection pool timeout: " + addr_);
    }
    if (!idle_.empty()) {
      // Taken from the back, where Release puts them, so the most recently returned connection
      // goes out first.
      auto c = std::move(idle_.back());
      idle_.pop_back();
      reused = true;
      return c;
    }
    // Reserves the place before the lock is released, so concurrent dials cannot exceed max_open.
    // Every failure below must give it back through Discard.
    ++open_;
  }
  reused = false;
  auto fd = Dial(host_, port_, addr_, platform::CallLimit(opts_.connect_timeout));
  if (!fd) {
    Discard();
    return Fail(fd.error());
  }
  auto c = std::make_unique<Connection>(*fd, addr_);
  if (tls_) {
    if (Error e = c->StartTls(*tls_, host_, platform::CallLimit(opts_.connect_timeout))) {
      Discard();
      return Fail(e);
    }
  }
  if (!pass_.empty()) {
    auto r = c->Run({"AUTH", pass_}, platform::CallLimit(opts_.io_timeout));
    if (!r) {
      Discard();
      return Fail(r.error());
    }
  }
  return c;
}

void Redis::Release(std::unique_ptr<Connection> c) {
  // Declared outside the locked block, so a surplus connection is closed after the mutex is
  // released.
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard lock(mu_);
    if (static_cast<int>(idle_.size()) < opts_.max_idle) {
      idle_.push_back(std::move(c));
    } else {
      drop = std::move(c);
      --open_;
    }
  }
  cv_.notify_one();
}

// Gives back one place in the count; the connection itself is closed by its owner. A waiter in
// Acquire may then dial.
void Redis::Discard() {
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  cv_.notify_one();
}

Result<Reply> Redis::Do(const std::vector<std::string_view>& args) { return DoSequence({args}); }

// Runs the commands in order on one connection and returns the last reply, or the first failure,
// after which the rest are not sent. Cluster::Do relies on this to keep ASKING next to its
// command.
Result<Reply> Redis::DoSequence(const std::vector<std::vector<std::string_view>>& commands) {
  for (int attempt = 0;; ++attempt) {
    if (auto d = platform::CallDeadline(); d && Clock::now() >= *d) {
      // The request is over: nothing is sent, no connection is touched.
      return Fail("redis: context deadline exceeded: " + addr_);
    }
    bool reused = false;
    auto c = Acquire(reused);
    if (!c) {
      return Fail(c.error());
    }
    Result<Reply> r = Fail("redis: no command");
    bool first_sent = true;
    for (size_t i = 0; i < commands.size(); ++i) {
      // Cut off by the deadline, the connection is not reusable: it is
      // closed below, never returned with a reply still to come.
      r = (*c)->Run(commands[i], platform::CallLimit(opts_.io_timeout));
      if (i == 0) {
        // Only the first command decides: once part of its reply has arrived, the server was
        // reached and the sequence is not run again.
        first_sent = (*c)->received_bytes();
      }
      if (!r) {
        break;
      }
    }
    if ((*c)->reusable()) {
      Release(std::move(*c));
      return r;
    }
    // A pooled connection that fails before any byte of a reply most likely
    // went stale (server restarted, idle timeout): the others in the pool
    // are suspect too, so drop them and try once on a fresh connection.
    bool stale = reused && (*c)->failure() == Connection::Failure::kIo && !first_sent;
    c->reset();
    Discard();
    // Timeouts, fresh connections and second attempts return here, so a command is sent at most
    // twice.
    if (!stale || attempt > 0) {
      return r;
    }
    std::vector<std::unique_ptr<Connection>> drop;
    {
      std::lock_guard lock(mu_);
      // Swapped out under the lock and closed at the end of this round, after notify_all, since
      // several places may have come free.
      drop.swap(idle_);
      open_ -= static_cast<int>(drop.size());
    }
    cv_.notify_all();
  }
}

Result<std::optional<std::string>> Client::Get(std::string_view key) {
  auto r = Do({"GET", key});
  if (!r) {
    return Fail(r.error());
  }
  // A missing key is an empty optional, unlike a stored empty string.
  if (r->type == Reply::Type::kNil) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(r->str));
}

Error Client::SetEx(std::string_view key, std::string_view value, std::int64_t seconds) {
  // The command holds views, so this text must live until Do returns.
  std::string ex = std::to_string(seconds);
  auto r = Do({"SET", key, value, "EX", ex});
  return r ? Error() : r.error();
}

// Sends one DEL for all the keys; Cluster overrides this, since its keys may lie on different
// slots. The result is the number of keys that existed.
Result<std::int64_t> Client::Del(const std::vector<std::string>& keys) {
  std::vector<std::string_view> args{"DEL"};
  for (const auto& k : keys) {
    args.push_back(k);
  }
  auto r = Do(args);
  if (!r) {
    return Fail(r.error());
  }
  return r->integer;
}

Result<std::int64_t> Client::Ttl(std::string_view key) {
  auto r = Do({"TTL", key});
  if (!r) {
    return Fail(r.error());
  }
  return r->integer;
}

Error Client::Ping() {
  auto r = Do({"PING"});
  return r ? Error() : r.error();
}

}  // namespace platform::cache
