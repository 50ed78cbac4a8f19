#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::cache {

// A decoded Redis reply. Error replies never reach callers as a Reply: they
// become an Error with the server's text.
struct Reply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;  // kString, kStatus
  std::int64_t integer = 0;
  std::vector<Reply> elements;
};

struct RedisOptions {
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds io_timeout{3000};       // each read and write of one command
  std::chrono::milliseconds acquire_timeout{3000};  // waiting for a free connection
  int max_open = 64;                                // connections per node
  int max_idle = 16;                                // idle connections kept per node
  // TLS to the node; the server's certificate must chain to a trusted CA and
  // name the host (or IP address) dialled.
  bool tls = false;
  // PEM file of the CAs trusted for TLS nodes. Empty: the file named by the
  // environment variable VX_REDIS_CA_FILE when set, else the system store.
  std::string tls_ca_file;
};

// What the cache needs of a Redis deployment: a single node or a cluster.
// Commands whose first argument after the name is a key reach the node
// serving that key. Safe for concurrent use.
class Client {
 public:
  virtual ~Client() = default;

  // The address (or, for a cluster, the seed addresses) as configured.
  virtual const std::string& Addr() const = 0;

  // Runs one command. I/O failures, timeouts and error replies are errors.
  virtual Result<Reply> Do(const std::vector<std::string_view>& args) = 0;

  // The value, or nullopt for a missing key.
  Result<std::optional<std::string>> Get(std::string_view key);
  // SET key value EX seconds (seconds >= 1).
  Error SetEx(std::string_view key, std::string_view value, std::int64_t seconds);
  // Number of keys removed.
  virtual Result<std::int64_t> Del(const std::vector<std::string>& keys);
  // Seconds to live; -1 without expiry, -2 for a missing key.
  Result<std::int64_t> Ttl(std::string_view key);
  Error Ping();
};

class Connection;
struct TlsContext;

// A client of one Redis node: a pool of blocking connections, each used by
// one thread at a time.
class Redis final : public Client {
 public:
  Redis(std::string addr, std::string pass, RedisOptions opts = {});
  ~Redis() override;
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;

  const std::string& Addr() const override { return addr_; }
  Result<Reply> Do(const std::vector<std::string_view>& args) override;
  // Runs the commands in order on one connection (e.g. ASKING before the
  // command it applies to); the reply of the last one, or the first error.
  Result<Reply> DoSequence(const std::vector<std::vector<std::string_view>>& commands);

 private:
  Result<std::unique_ptr<Connection>> Acquire(bool& reused);
  void Release(std::unique_ptr<Connection> c);
  void Discard();

  std::string addr_;
  std::string host_;
  std::string port_;
  std::string pass_;
  RedisOptions opts_;
  std::shared_ptr<TlsContext> tls_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
};

}  // namespace platform::cache
