#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/record.h"
#include "platform/http/server.h"
#include "tests/support/support.h"

namespace httptest {

inline constexpr const char* kSecret = "0123456789abcdef";
// Body size of GET /api/big.
inline constexpr size_t kBigReplyBytes = 6u << 20;

// Request shapes like the service's: all keys required, one optional.
struct BindShape {
  std::string iv;
  std::string encryptedData;
  long long sex = 0;
  long long network_id = 0;
  static constexpr std::array kFields = {platform::FieldSpec{"iv"}, platform::FieldSpec{"encryptedData"},
                                         platform::FieldSpec{"sex"}, platform::FieldSpec{"network_id", true}};
};
BOOST_DESCRIBE_STRUCT(BindShape, (), (iv, encryptedData, sex, network_id))

// A server on a free loopback port with test routes, the CORS middleware,
// the pre-flight routes and the static routes over a temporary "asserts".
class Fixture {
 public:
  explicit Fixture(platform::http::ServerConf conf = DefaultConf());
  ~Fixture();
  static platform::http::ServerConf DefaultConf();

  std::string Url(const std::string& path) const;
  int port() const { return server_->Port(); }
  const std::string& asserts() const { return asserts_; }

  std::atomic<int> slow_finished{0};
  std::atomic<int> slow_started{0};

 private:
  std::unique_ptr<platform::http::Server> server_;
  std::string dir_;
  std::string asserts_;
};

// A test suite sharing one Fixture, started before its first test.
class FixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fx_ = new Fixture(); }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  static inline Fixture* fx_ = nullptr;
};

// Sends raw bytes and reads until the peer closes or timeout; returns what came.
// read_after_ms: a pause before reading, so that the server's writes back up.
std::string RawExchange(int port, const std::string& bytes, int timeout_ms = 5000, bool half_close = false,
                        int read_after_ms = 0);
// Status code of the first response line of a raw reply, or 0.
int RawStatus(const std::string& reply);
// Header names of a raw reply in order.
std::vector<std::pair<std::string, std::string>> RawHeaders(const std::string& reply);

// The set of methods named by an Allow header.
std::set<std::string> AllowSet(const std::string& allow);

// The gzip form of text, as a client sends a compressed body.

std::string Token(const std::string& claims_json, const std::string& secret = kSecret);

inline constexpr const char* kCorsNames[] = {
    "Access-Control-Allow-Origin",  "Access-Control-Max-Age",        "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers", "Access-Control-Expose-Headers", "Access-Control-Allow-Credentials"};

}  // namespace httptest
