/*
 * Answers HTTP requests over real loopback sockets, with one thread that accepts connections and
 * one worker thread per connection. A worker parses a single request, stores it under the mutex,
 * asks the handler for raw reply bytes, sends them and closes the socket. Waits are cut into short
 * slices that recheck the shared stop flag, so the destructor can set it and then join the
 * threads.
 */
#include "tests/utils/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testutils {

std::string Reply(int status, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  // A caller's own Content-Length, spelled exactly so, replaces the computed one, so a test can
  // announce a length that differs from the body. With no headers, status 200 and body "hi" the
  // computed value is 2.
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    has_length = has_length || k == "Content-Length";
  }
  if (!has_length) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "Connection: close\r\n\r\n" + body;
}

LocalServer::LocalServer(Handler h) : handler_(std::move(h)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listen_fd_, 64);
  // The port was left at 0 for bind, so the kernel picks a free one and getsockname is needed to
  // learn it.
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  loop_ = std::thread([this] { Loop(); });
}

LocalServer::~LocalServer() {
  // The accept loop is joined first because it alone appends to workers_; after that the vector
  // can be walked without a lock.
  stop_ = true;
  loop_.join();
  for (auto& t : workers_) {
    t.join();
  }
  ::close(listen_fd_);
}

std::string LocalServer::URL(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<RawRequest> LocalServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void LocalServer::Loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ++connections_;
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

namespace {

// Reads until the predicate holds on the buffer; false on end or stop.
bool ReadMore(int fd, std::string& buf, const std::atomic<bool>& stop) {
  // One successful recv ends the call, so callers loop on their own condition. A poll timeout only
  // leads back to the stop check.
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 50);
    if (rc == 0) {
      continue;
    }
    char tmp[8192];
    ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
    if (n <= 0) {
      return false;
    }
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

void LocalServer::Serve(int fd) {
  std::string buf;
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, buf, stop_)) {
      ::close(fd);
      return;
    }
  }
  RawRequest req;
  std::istringstream head(buf.substr(0, end));
  std::string line;
  std::getline(head, line);
  std::istringstream(line) >> req.method >> req.target;
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, colon);
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') {
      value.erase(0, 1);
    }
    if (name == "content-length") {
      length = std::strtoul(value.c_str(), nullptr, 10);
    }
    if (name == "transfer-encoding" && value == "chunked") {
      req.chunked = true;
    }
    req.headers.emplace(name, value);
  }
  // The header read may already have pulled in part of the body; those bytes must be kept.
  std::string rest = buf.substr(end + 4);
  bool ok = true;
  if (req.chunked) {
    while (ok) {
      size_t eol;
      while (ok && (eol = rest.find("\r\n")) == std::string::npos) {
        ok = ReadMore(fd, rest, stop_);
      }
      if (!ok) {
        break;
      }
      size_t size = std::strtoul(rest.substr(0, eol).c_str(), nullptr, 16);
      // For "5\r\nhello\r\n" eol is 1 and size 5, so 1+2+5+2 = 10 bytes must be buffered before
      // the chunk is taken and erased. The size-0 chunk ends the body.
      while (ok && rest.size() < eol + 2 + size + 2) {
        ok = ReadMore(fd, rest, stop_);
      }
      req.body += rest.substr(eol + 2, size);
      rest.erase(0, eol + 2 + size + 2);
      if (size == 0) {
        break;
      }
    }
  } else {
    while (ok && rest.size() < length) {
      ok = ReadMore(fd, rest, stop_);
    }
    req.body = rest.substr(0, length);
  }
  {
    // Recorded before the handler runs, so a client that has its reply will find the request in
    // Requests().
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  std::string out = handler_(req);
  if (out == kHang) {
    // A hung server on purpose: it holds the connection until it is stopped.
    while (!stop_) {
      ::usleep(20000);
    }
  } else {
    size_t off = 0;
    while (off < out.size()) {
      // send may take only part of the data, hence the offset; MSG_NOSIGNAL turns a peer that has
      // gone into an error instead of a SIGPIPE.
      ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      off += static_cast<size_t>(n);
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace testutils
