#include "platform/cache/redis.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::cache {

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

// Milliseconds left until the deadline for poll(); 0 once it has passed.
int PollMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { kReady, kTimeout, kFailed };

Wait WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, PollMillis(deadline));
    if (n > 0) {
      return Wait::kReady;
    }
    if (n == 0) {
      return Wait::kTimeout;
    }
    if (errno != EINTR) {
      return Wait::kFailed;
    }
  }
}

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

}  // namespace

// One TCP connection with its own reply reader. Plain TCP for now; a TLS
// stream would take the place of the raw fd reads and writes below.
class Connection {
 public:
  enum class Failure { kNone, kIo, kTimeout };

  Connection(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)), reader_(redisReaderCreate()) {}
  ~Connection() {
    if (reader_ != nullptr) {
      redisReaderFree(reader_);
    }
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command and reads its reply. After an I/O failure or a
  // timeout the connection must not be reused (a late reply would be read
  // as the answer to the next command).
  Result<Reply> Run(const std::vector<std::string_view>& args, std::chrono::milliseconds timeout) {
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
    while (!data.empty()) {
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

  Result<Reply> ReadReply(Clock::time_point deadline) {
    char buf[16384];
    for (;;) {
      void* raw = nullptr;
      if (redisReaderGetReply(reader_, &raw) != REDIS_OK) {
        failure_ = Failure::kIo;
        return Fail("redis: protocol error: " + std::string(reader_->errstr));
      }
      if (raw != nullptr) {
        auto* r = static_cast<redisReply*>(raw);
        auto out = Convert(r);
        freeReplyObject(r);
        return out;
      }
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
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
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Wait w = WaitFd(fd_, POLLIN, deadline);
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
  Failure failure_ = Failure::kNone;
  bool received_ = false;
};

namespace {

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
    : addr_(std::move(addr)), pass_(std::move(pass)), opts_(opts) {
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
}

Redis::~Redis() = default;

Result<std::unique_ptr<Connection>> Redis::Acquire(bool& reused) {
  {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, opts_.acquire_timeout,
                           [&] { return !idle_.empty() || open_ < opts_.max_open; });
    if (!ok) {
      return Fail("redis: connection pool timeout: " + addr_);
    }
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      reused = true;
      return c;
    }
    ++open_;
  }
  reused = false;
  auto fd = Dial(host_, port_, addr_, opts_.connect_timeout);
  if (!fd) {
    Discard();
    return Fail(fd.error());
  }
  auto c = std::make_unique<Connection>(*fd, addr_);
  if (!pass_.empty()) {
    auto r = c->Run({"AUTH", pass_}, opts_.io_timeout);
    if (!r) {
      Discard();
      return Fail(r.error());
    }
  }
  return c;
}

void Redis::Release(std::unique_ptr<Connection> c) {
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

void Redis::Discard() {
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  cv_.notify_one();
}

Result<Reply> Redis::Do(const std::vector<std::string_view>& args) {
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto c = Acquire(reused);
    if (!c) {
      return Fail(c.error());
    }
    auto r = (*c)->Run(args, opts_.io_timeout);
    if ((*c)->reusable()) {
      Release(std::move(*c));
      return r;
    }
    // A pooled connection that fails before any byte of a reply most likely
    // went stale (server restarted, idle timeout): the others in the pool
    // are suspect too, so drop them and try once on a fresh connection.
    bool stale = reused && (*c)->failure() == Connection::Failure::kIo && !(*c)->received_bytes();
    c->reset();
    Discard();
    if (!stale || attempt > 0) {
      return r;
    }
    std::vector<std::unique_ptr<Connection>> drop;
    {
      std::lock_guard lock(mu_);
      drop.swap(idle_);
      open_ -= static_cast<int>(drop.size());
    }
    cv_.notify_all();
  }
}

Result<std::optional<std::string>> Redis::Get(std::string_view key) {
  auto r = Do({"GET", key});
  if (!r) {
    return Fail(r.error());
  }
  if (r->type == Reply::Type::kNil) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(r->str));
}

Error Redis::SetEx(std::string_view key, std::string_view value, std::int64_t seconds) {
  std::string ex = std::to_string(seconds);
  auto r = Do({"SET", key, value, "EX", ex});
  return r ? Error() : r.error();
}

Result<std::int64_t> Redis::Del(const std::vector<std::string>& keys) {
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

Result<std::int64_t> Redis::Ttl(std::string_view key) {
  auto r = Do({"TTL", key});
  if (!r) {
    return Fail(r.error());
  }
  return r->integer;
}

Error Redis::Ping() {
  auto r = Do({"PING"});
  return r ? Error() : r.error();
}

}  // namespace platform::cache
