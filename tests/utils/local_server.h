#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP/1.1 server on a free loopback port for the request builder's
// tests: one request per connection, every request recorded.
namespace testutils {

struct RawRequest {
  std::string method;
  std::string target;
  std::multimap<std::string, std::string> headers;  // names lower case
  std::string body;                                 // de-chunked
  bool chunked = false;
  std::string Header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
};

// Builds a raw reply.
std::string Reply(int status, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

class LocalServer {
 public:
  // The handler returns the raw reply bytes; "" closes without answering;
  // kHang keeps the connection open without answering until the server stops.
  using Handler = std::function<std::string(const RawRequest&)>;
  static inline const std::string kHang = "\x01hang";

  explicit LocalServer(Handler h);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string URL(const std::string& target) const;
  std::vector<RawRequest> Requests();
  int Connections() const { return connections_; }

 private:
  void Loop();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread loop_;
};

}  // namespace testutils
