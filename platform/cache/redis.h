#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
};

class Connection;

// A client of one Redis node: a pool of blocking connections, each used by
// one thread at a time. Safe for concurrent use.
class Redis {
 public:
  Redis(std::string addr, std::string pass, RedisOptions opts = {});
  ~Redis();
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;

  const std::string& Addr() const { return addr_; }

  // Runs one command. I/O failures, timeouts and error replies are errors.
  Result<Reply> Do(const std::vector<std::string_view>& args);

  // The value, or nullopt for a missing key.
  Result<std::optional<std::string>> Get(std::string_view key);
  // SET key value EX seconds (seconds >= 1).
  Error SetEx(std::string_view key, std::string_view value, std::int64_t seconds);
  // Number of keys removed.
  Result<std::int64_t> Del(const std::vector<std::string>& keys);
  // Seconds to live; -1 without expiry, -2 for a missing key.
  Result<std::int64_t> Ttl(std::string_view key);
  Error Ping();

 private:
  Result<std::unique_ptr<Connection>> Acquire(bool& reused);
  void Release(std::unique_ptr<Connection> c);
  void Discard();

  std::string addr_;
  std::string host_;
  std::string port_;
  std::string pass_;
  RedisOptions opts_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
};

}  // namespace platform::cache
