#pragma once

// Many keep-alive connections to one HTTP/1.1 server over loopback: open
// them (one request and its whole reply on each), hold them idle, count how
// many the server still keeps, and send on them again. Header-only so that
// the idle-conns tool and the reliability tests share it without a library
// of their own. Plain non-blocking sockets and epoll: the client must cost
// far less than the server it measures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace idleconns {

struct Conn {
  int fd = -1;
  std::string in;    // reply bytes read so far
  size_t sent = 0;   // request bytes written so far
  bool connected = false;
  int status = 0;    // the reply's status once whole
  bool keep_alive = true;  // false when the reply said "Connection: close"
  bool failed = false;     // no longer held: failed, or closed after its reply
  bool done = false;
};

// The length of the whole reply at the start of `in`, 0 while incomplete;
// sets status and keep_alive once the header is in. Handles Content-Length
// and chunked bodies (replies without either, other than 1xx/204/304, are
// read as far as Content-Length 0: the server under test always sends one).
inline size_t ReplyLength(std::string_view in, int& status, bool& keep_alive) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return 0;
  }
  std::string_view head = in.substr(0, end + 2);
  if (head.size() < 12 || !head.starts_with("HTTP/1.")) {
    status = -1;
    return in.size();
  }
  status = std::atoi(std::string(head.substr(9, 3)).c_str());
  size_t body = 0;
  bool chunked = false;
  size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    std::string line(head.substr(pos, eol - pos));
    pos = eol + 2;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("content-length:")) {
      body = std::strtoull(lower.c_str() + 15, nullptr, 10);
    } else if (lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos) {
      chunked = true;
    } else if (lower.starts_with("connection:") && lower.find("close") != std::string::npos) {
      keep_alive = false;
    }
  }
  size_t start = end + 4;
  if (chunked) {
    size_t last = in.find("\r\n0\r\n\r\n", end);
    if (in.substr(start).starts_with("0\r\n\r\n")) {
      return start + 5;
    }
    return last == std::string_view::npos ? 0 : last + 7;
  }
  return in.size() >= start + body ? start + body : 0;
}

inline sockaddr_in Loopback(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

inline void CloseConn(Conn& c) {
  if (c.fd >= 0) {
    ::close(c.fd);
    c.fd = -1;
  }
}

// Sends `request` on every connection of `conns` (connecting first where fd
// is -1) and reads one whole reply on each, with at most `window` of them in
// progress at once (so that a burst of connects stays within the listen
// backlog), until all are done or `limit` has passed. A connection that fails
// (refused, reset, closed early, out of time) is closed and marked failed;
// one already marked is left alone. Returns how many got a whole reply.
inline int Exchange(std::vector<Conn>& conns, const sockaddr_in& addr, const std::string& request, int window,
                    std::chrono::milliseconds limit) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    for (auto& c : conns) {
      c.failed = true;
    }
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& c : conns) {
    c.in.clear();
    c.sent = 0;
    c.status = 0;
    c.done = c.failed;  // a connection no longer held is not opened again
  }
  size_t next = 0;
  int active = 0;
  int ok = 0;
  auto fail = [&](Conn& c) {
    if (c.fd >= 0) {
      epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    }
    CloseConn(c);
    c.failed = true;
    c.done = true;
    --active;
  };
  auto start_one = [&](size_t i) {
    Conn& c = conns[i];
    if (c.fd < 0) {
      c.connected = false;
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c.fd < 0) {
        c.failed = c.done = true;
        return;
      }
      int one = 1;
      setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        CloseConn(c);
        c.failed = c.done = true;
        return;
      }
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
      CloseConn(c);
      c.failed = c.done = true;
      return;
    }
    ++active;
  };
  auto fill = [&] {
    while (active < window && next < conns.size()) {
      if (!conns[next].done) {
        start_one(next);
      }
      ++next;
    }
  };
  fill();
  std::vector<epoll_event> events(1024);
  char buf[16384];
  while (active > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int k = 0; k < n; ++k) {
      Conn& c = conns[events[k].data.u64];
      if (c.done) {
        continue;
      }
      if (!c.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          fail(c);
          continue;
        }
        c.connected = true;
      }
      while (c.sent < request.size()) {
        ssize_t w = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (w < 0) {
          break;
        }
        c.sent += static_cast<size_t>(w);
      }
      if (c.sent < request.size() && errno != EAGAIN && errno != EWOULDBLOCK) {
        fail(c);
        continue;
      }
      bool closed = false;
      for (;;) {
        ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.in.append(buf, static_cast<size_t>(r));
          continue;
        }
        closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      size_t whole = ReplyLength(c.in, c.status, c.keep_alive);
      if (whole > 0 && c.status > 0) {
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        c.done = true;
        --active;
        ++ok;
        if (closed || !c.keep_alive) {
          CloseConn(c);  // answered, but the server is not keeping it
          c.failed = true;
        }
      } else if (closed || c.status < 0) {
        fail(c);
      } else if (c.sent == request.size()) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = events[k].data.u64;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
      }
    }
    fill();
  }
  for (auto& c : conns) {
    if (!c.done) {
      CloseConn(c);
      c.failed = c.done = true;
    }
  }
  ::close(ep);
  return ok;
}

// How many of the held connections are still open and quiet: not closed or
// reset by the server and with nothing unread on them.
inline int CountOpen(const std::vector<Conn>& conns) {
  std::vector<pollfd> fds;
  for (const auto& c : conns) {
    if (c.fd >= 0) {
      fds.push_back({c.fd, static_cast<short>(POLLIN | POLLRDHUP), 0});
    }
  }
  if (fds.empty()) {
    return 0;
  }
  if (::poll(fds.data(), fds.size(), 0) < 0) {
    return -1;
  }
  int open = 0;
  for (const auto& p : fds) {
    if ((p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) {
      ++open;
    }
  }
  return open;
}

// Raises this process's open-file limit so that `want` descriptors fit
// (the hard limit too, when allowed). Returns the soft limit in force.
inline std::uint64_t RaiseFdLimit(std::uint64_t want) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur >= want) {
    return r.rlim_cur;
  }
  if (r.rlim_max < want) {
    rlimit wider{want, want};
    if (setrlimit(RLIMIT_NOFILE, &wider) == 0) {
      return want;
    }
  }
  r.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(want, r.rlim_cur), r.rlim_max);
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 if unreadable.
// pid 0 is this process.
// How many sockets the process (0: this one) holds open; 0 when its
// descriptors cannot be listed.
inline size_t OpenSockets(int pid) {
  const std::filesystem::path dir = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    n += std::filesystem::read_symlink(it->path(), link_ec).native().starts_with("socket:") ? 1 : 0;
  }
  return n;
}

inline long StatusKb(int pid, const std::string& field) {
  std::ifstream f(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(field + ":")) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// One keep-alive request: "METHOD PATH HTTP/1.1" with Host and, for
// OPTIONS, the headers of a CORS pre-flight.
inline std::string Request(const std::string& method, const std::string& path, const std::string& host,
                           const std::vector<std::string>& headers = {}) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (method == "OPTIONS") {
    r += "Origin: http://localhost\r\nAccess-Control-Request-Method: GET\r\n";
  }
  for (const auto& h : headers) {
    r += h + "\r\n";
  }
  return r + "\r\n";
}

}  // namespace idleconns
