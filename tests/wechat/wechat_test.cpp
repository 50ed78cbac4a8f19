#include "internal/utils/wechat.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/utils/utils.h"
#include "model/errors.h"
#include "model/user_model.h"
#include "platform/sql/conn.h"
#include "tests/support/support.h"
#include "tests/support/wait.h"

namespace {

namespace json = boost::json;

constexpr const char* kAppid = "wx-test-appid";
constexpr const char* kSecret = "wx-test-secret-value";
constexpr const char* kPage = "pages/stuInput/stuInput";

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes a closing NUL that its return value doesn't count, hence the extra byte
  // and the resize. For 16 input bytes the buffer is 4 * 6 + 1 = 25 and 24 characters remain.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// AES-CBC over whole blocks, no padding added: the test decides the bytes.
std::string EncryptRaw(const std::string& key, const std::string& iv, const std::string& plain) {
  // The key must be 16, 24 or 32 bytes: any size other than the first two selects AES-256, which
  // reads 32 bytes from the pointer. The iv must hold 16 bytes.
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // With padding off, the plaintext length must be a multiple of 16, or the final step fails. This
  // is what lets the tests encrypt deliberately broken padding.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(plain.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::string Pkcs7(std::string s) {
  // The pad is 1 to 16 bytes, each holding the pad length: 14 bytes of text get two bytes of 2,
  // and a text that already fills its blocks gets a whole extra block of 16s.
  size_t pad = 16 - s.size() % 16;
  return s + std::string(pad, static_cast<char>(pad));
}

std::string PhoneJson(const std::string& appid, const std::string& phone = "13800138000") {
  return R"({"phoneNumber":")" + phone + R"(","purePhoneNumber":")" + phone +
         R"(","countryCode":"86","watermark":{"timestamp":1714521600,"appid":")" + appid + R"("}})";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

config::Config TestConfig(const std::string& endpoint) {
  config::Config c;
  c.Weixin.Appid = kAppid;
  c.Weixin.Secret = kSecret;
  c.Weixin.Endpoint = endpoint;
  return c;
}

// The real cache facade (the user model over Redis); MySQL is never reached.
std::shared_ptr<model::UserModel> FacadeOn(const std::string& redis_addr) {
  auto conn = platform::sql::SqlConn::Open("u:p@tcp(127.0.0.1:1)/unused");
  EXPECT_TRUE(conn) << (conn ? "" : conn.error().message());
  platform::cache::NodeConf node;
  node.Host = redis_addr;
  auto m = model::NewUserModel(*conn, platform::cache::ClusterConf{node});
  EXPECT_TRUE(m) << (m ? "" : m.error().message());
  // A null result tells the caller that setup failed. The checks above are EXPECTs because ASSERT
  // can't be used in a function that returns a value, so callers assert on the pointer themselves.
  return m ? *m : nullptr;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

class WechatTest : public testing::Test {
 protected:
  void SetUp() override {
    // The token key is one fixed key: a Redis of this test's own keeps other
    // tests that run at the same time from sharing it.
    char rtmpl[] = "/tmp/vx-wechat-redis-XXXXXX";
    redis_dir_ = mkdtemp(rtmpl);
    redis_port_ = testsupport::FreePort();
    redis_ = testsupport::Process({"/usr/bin/redis-server", "--port", std::to_string(redis_port_), "--bind",
                                   "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", redis_dir_,
                                   "--logfile", redis_dir_ + "/log"});
    ASSERT_TRUE(testsupport::WaitForPort(redis_port_));
    redis_addr_ = "127.0.0.1:" + std::to_string(redis_port_);

    port_ = testsupport::FreePort();
    standin_ = testsupport::Process({testsupport::BuildPath("tools/wechat-standin/wechat-standin"), "--port",
                                     std::to_string(port_), "--appid", kAppid, "--secret", kSecret},
                                    redis_dir_ + "/standin.log");
    ASSERT_TRUE(testsupport::WaitForPort(port_));
    model_ = FacadeOn(redis_addr_);
    ASSERT_NE(model_, nullptr);
    cache_ = model_->CacheStorage();
    wx_ = std::make_unique<utils::Wechat>(*cache_, TestConfig(Base()));
    // Code images land under the working directory: use a scratch one.
    char tmpl[] = "/tmp/vx-wechat-XXXXXX";
    work_dir_ = mkdtemp(tmpl);
    // Set only once everything before it has succeeded; TearDown takes an empty old_dir_ to mean
    // that the directory was never switched.
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(work_dir_);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, so each directory is checked before use.
    // The old working directory is restored before the scratch one is deleted.
    if (!old_dir_.empty()) {
      std::filesystem::current_path(old_dir_);
      std::filesystem::remove_all(work_dir_);
    }
    // Both processes are stopped before redis_dir_ goes, since their log files live in it.
    standin_.Stop();
    redis_.Stop();
    if (!redis_dir_.empty()) {
      std::filesystem::remove_all(redis_dir_);
    }
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Redis(const std::string& args) {
    // The arguments pass through a shell, so they must be free of characters it would interpret.
    // Error output is merged in, so a failed command shows up as an unexpected value in the
    // comparison.
    return Trim(testsupport::Shell("redis-cli -h 127.0.0.1 -p " + std::to_string(redis_port_) + " " + args + " 2>&1"));
  }

  void Control(const std::string& body) {
    auto r = testsupport::HttpDo("POST", Base() + "/__control", body);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(r.status, 200) << r.error << r.body;
  }
  std::vector<json::object> Requests() {
    auto r = testsupport::HttpDo("GET", Base() + "/__requests");
    EXPECT_EQ(r.status, 200) << r.error;
    std::vector<json::object> out;
    // The log arrives as one JSON object per line, in the order the tests rely on when they index
    // the result.
    std::istringstream in(r.body);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) {
        out.push_back(json::parse(line).as_object());
      }
    }
    return out;
  }

  std::string redis_dir_;
  int redis_port_ = 0;
  testsupport::Process redis_;
  std::string redis_addr_;
  int port_ = 0;
  testsupport::Process standin_;
  // Members are destroyed in reverse order, so the client goes before the cache it was built on,
  // and the cache before the model it came from.
  std::shared_ptr<model::UserModel> model_;
  std::shared_ptr<const model::Cache> cache_;
  std::unique_ptr<utils::Wechat> wx_;
  std::string work_dir_;
  std::filesystem::path old_dir_;
};

TEST_F(WechatTest, TokenIsFetchedOnceAndCachedForExpiresInLess120) {
  auto token = wx_->GetAccessToken();
  ASSERT_TRUE(token) << token.error().message();
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].at("method").as_string(), "GET");
  EXPECT_EQ(reqs[0].at("path").as_string(), "/cgi-bin/token");
  std::string query(reqs[0].at("query").as_string());
  // Each parameter is looked up by itself, so their order in the query string is left open.
  for (const std::string& part : {std::string("grant_type=client_credential"), std::string("secret=") + kSecret,
                           std::string("appid=") + kAppid}) {
    EXPECT_NE(query.find(part), std::string::npos) << query;
  }
  // Stored as a JSON string for expires_in (7200) - 120 seconds.
  EXPECT_EQ(Redis("GET cache:wechat:token:"), "\"" + *token + "\"");
  // 7200 - 120 = 7080 seconds, or 7080000 ms. The lower bound allows for up to one second between
  // the store and this read.
  long long pttl = std::stoll(Redis("PTTL cache:wechat:token:"));
  EXPECT_GT(pttl, 7079000);
  EXPECT_LE(pttl, 7080000);

  // Cached: the same token and no second request.
  auto again = wx_->GetAccessToken();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *token);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(WechatTest, TokenLifetimes) {
  struct Case {
    long long expires_in;
    bool ok;
    long long ttl;
  };
  // The lifetime is expires_in less 120 and must stay above zero: 121 leaves 1 second, 86400
  // leaves 86280, while 120 and 0 leave nothing to cache and make the call fail. The ttl field is
  // unused when ok is false.
  for (const Case c : {Case{121, true, 1}, Case{120, false, 0}, Case{0, false, 0}, Case{86400, true, 86280}}) {
    // Without the delete, the token from the previous case would be served from the cache and the
    // new expires_in would never be fetched.
    Redis("DEL cache:wechat:token:");
    Control(R"({"expires_in":)" + std::to_string(c.expires_in) + "}");
    auto token = wx_->GetAccessToken();
    ASSERT_EQ(static_cast<bool>(token), c.ok) << c.expires_in;
    if (c.ok) {
      long long pttl = std::stoll(Redis("PTTL cache:wechat:token:"));
      EXPECT_GT(pttl, (c.ttl - 1) * 1000) << c.expires_in;
      EXPECT_LE(pttl, c.ttl * 1000) << c.expires_in;
    } else {
      EXPECT_EQ(Redis("EXISTS cache:wechat:token:"), "0") << c.expires_in;
    }
  }
}

TEST_F(WechatTest, FailedTokenRepliesCacheNothing) {
  struct Case {
    const char* name;
    std::string control;
    std::string in_error;
  };
  const Case cases[] = {
      {"errcode reply", R"({"errcode":40013,"errmsg":"invalid appid"})", "40013"},
      {"status 500 with WeChat's error", R"({"fail":"http500"})", "token"},
      {"reply not JSON", R"({"fail":"notjson"})", "json"},
      {"connection dropped", R"({"fail":"close"})", "Get \"" + Base() + "/cgi-bin/token\""},
  };
  for (const auto& c : cases) {
    // The reset clears the previous failure mode and the request log, so the count of 1 below
    // belongs to this case alone and also shows that a failure isn't retried.
    Control(R"({"reset":true})");
    Control(c.control);
    auto token = wx_->GetAccessToken();
    ASSERT_FALSE(token) << c.name;
    const std::string& msg = token.error().message();
    EXPECT_NE(msg.find(c.in_error), std::string::npos) << c.name << ": " << msg;
    // The token request carries the secret in its query string, so an error that quoted the full
    // URL would leak it. The dropped-connection case expects the quoted URL to end right after the
    // path.
    EXPECT_EQ(msg.find(kSecret), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(Redis("EXISTS cache:wechat:token:"), "0") << c.name;
    EXPECT_EQ(Requests().size(), 1u) << c.name;
  }
}

TEST_F(WechatTest, RedisDownMeansNoRequestToWechat) {
  // A Redis of our own, stopped before use.
  int port = testsupport::FreePort();
  char tmpl[] = "/tmp/vx-wechat-redis-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  testsupport::Process redis({"/usr/bin/redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                              "--appendonly", "no", "--dir", dir, "--logfile", dir + "/log"});
  ASSERT_TRUE(testsupport::WaitForPort(port));
  auto model = FacadeOn("127.0.0.1:" + std::to_string(port));
  ASSERT_NE(model, nullptr);
  auto cache = model->CacheStorage();
  utils::Wechat wx(*cache, TestConfig(Base()));
  // Stopped only after the client is built, so the failure comes from the first cache read and not
  // from construction.
  redis.Stop();

  auto token = wx.GetAccessToken();
  ASSERT_FALSE(token);
  // A cache that can't be read must not look like a cache miss, because a miss is what makes the
  // client fetch a new token.
  EXPECT_FALSE(token.error() == model::ErrRdsNotFound) << token.error().message();
  auto path = wx.GenQrCode("1234", kPage);
  ASSERT_FALSE(path);
  // Covers both calls above: neither the token nor the image endpoint was contacted.
  EXPECT_EQ(Requests().size(), 0u);
  std::filesystem::remove_all(dir);
}

TEST_F(WechatTest, GenQrCodeWritesTheImageWithOneRequestWhenTheTokenIsCached) {
  auto token = wx_->GetAccessToken();
  ASSERT_TRUE(token);
  // Drops the token request from the log, so that the single entry expected below is the image
  // request.
  Control(R"({"clear_log":true})");

  auto path = wx_->GenQrCode("1234", kPage);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "asserts/qrcode/1234.png");
  std::string png = ReadFile(work_dir_ + "/asserts/qrcode/1234.png");
  ASSERT_GE(png.size(), 8u);
  // These eight bytes are the PNG signature.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].at("method").as_string(), "POST");
  EXPECT_EQ(reqs[0].at("path").as_string(), "/wxa/getwxacodeunlimit");
  EXPECT_EQ(reqs[0].at("query").as_string(), "access_token=" + *token);
  // Compared as exact text, so key order and the absence of spaces count too.
  EXPECT_EQ(reqs[0].at("body").as_string(), R"({"page":"pages/stuInput/stuInput","scene":"1234"})");
  EXPECT_EQ(reqs[0].at("headers").at("content-type").as_string(), "application/json");

  // WeChat's JSON error instead of an image is written all the same.
  Control(R"({"errcode":40001,"errmsg":"invalid credential"})");
  auto again = wx_->GenQrCode("1234", kPage);
  ASSERT_TRUE(again);
  // The same scene gives the same path, so this reply replaces the PNG. Parsing the whole file
  // also proves that nothing of the longer image was left behind it.
  json::value written = json::parse(ReadFile(work_dir_ + "/" + *again));
  EXPECT_EQ(written.at("errcode").as_int64(), 40001);
}

TEST_F(WechatTest, GenQrCodeFetchesATokenFirstWhenNoneIsCached) {
  auto path = wx_->GenQrCode("u42-1", kPage);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "asserts/qrcode/u42-1.png");
  auto reqs = Requests();
  // The order matters: the image request needs the token that the first request returns.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].at("path").as_string(), "/cgi-bin/token");
  EXPECT_EQ(reqs[1].at("path").as_string(), "/wxa/getwxacodeunlimit");
  EXPECT_EQ(ReadFile(work_dir_ + "/" + *path).substr(1, 3), "PNG");

  // A failing token fetch writes no file.
  Redis("DEL cache:wechat:token:");
  // fail_path limits the failure to the token endpoint. The cached token was deleted just before,
  // so the client has to go there.
  Control(R"({"fail":"http500","fail_path":"/cgi-bin/token"})");
  EXPECT_FALSE(wx_->GenQrCode("u42-2", kPage));
  EXPECT_FALSE(std::filesystem::exists(work_dir_ + "/asserts/qrcode/u42-2.png"));
}

TEST_F(WechatTest, SceneRecordStoredForAnHourAndReadBack) {
  std::int64_t now = utils::GetTimestamp();
  utils::QrSceneParams rec{42, now, "JzQrCode"};
  auto [scene, err] = wx_->GenUserQrId(utils::QrcodeJzPrefix, 42, rec);
  ASSERT_FALSE(err) << err.message();
  // The scene id is "u", the user id, a dash and the hash of exactly this text. A change in key
  // order or spacing would therefore change every id.
  std::string text = R"({"timestamp":)" + std::to_string(now) + R"(,"type":"JzQrCode","userId":42})";
  EXPECT_EQ(scene, "u42-" + std::to_string(utils::HashCode(text)));

  std::string key = "qrcode:jz:" + scene;
  // The record's JSON text, stored as a JSON string.
  EXPECT_EQ(Redis("--raw GET " + key), json::serialize(json::value(text)));
  json::value stored = json::parse(Redis("--raw GET " + key));
  ASSERT_TRUE(stored.is_string());
  EXPECT_EQ(stored.as_string(), text);
  EXPECT_EQ(Redis("TTL " + key), "3600");

  utils::QrSceneParams back;
  // The returned error converts to true on failure, so ASSERT_FALSE means success.
  ASSERT_FALSE(wx_->GetQrParams(utils::QrcodeJzPrefix, scene, back));
  EXPECT_EQ(back.UserId, 42);
  EXPECT_EQ(back.Timestamp, now);
  EXPECT_EQ(back.Type, "JzQrCode");

  // The same record again: the same scene id, its hour starts again.
  Redis("EXPIRE " + key + " 100");
  auto [scene2, err2] = wx_->GenUserQrId(utils::QrcodeJzPrefix, 42, rec);
  ASSERT_FALSE(err2);
  EXPECT_EQ(scene2, scene);
  EXPECT_EQ(Redis("TTL " + key), "3600");
  Redis("DEL " + key);
}

TEST_F(WechatTest, UnknownOrExpiredSceneIsNotFound) {
  utils::QrSceneParams out;
  platform::Error err = wx_->GetQrParams(utils::QrcodeJzPrefix, "u0-never-written", out);
  EXPECT_TRUE(err == model::ErrRdsNotFound);
  EXPECT_EQ(err.message(), "rds: no rows in result set");

  auto [scene, set_err] = wx_->GenUserQrId(utils::QrcodeJzPrefix, 7, utils::QrSceneParams{7, 1, "JzQrCode"});
  ASSERT_FALSE(set_err);
  std::string key = "qrcode:jz:" + scene;
  // One millisecond forces expiry without waiting out the hour; the poll below then gives Redis up
  // to a second to report the key as gone.
  Redis("PEXPIRE " + key + " 1");
  testsupport::WaitUntil([&] { return Redis("EXISTS " + key) == "0"; }, std::chrono::seconds(1),
                         std::chrono::milliseconds(5));
  err = wx_->GetQrParams(utils::QrcodeJzPrefix, scene, out);
  EXPECT_TRUE(err == model::ErrRdsNotFound) << err.message();
}

// The id depends only on the user id and the record, not on Redis, so the call returns it together
// with the write error.
TEST_F(WechatTest, SceneWriteFailureStillGivesTheSceneId) {
  int port = testsupport::FreePort();  // nothing listens there
  auto model = FacadeOn("127.0.0.1:" + std::to_string(port));
  ASSERT_NE(model, nullptr);
  auto cache = model->CacheStorage();
  utils::Wechat wx(*cache, TestConfig(Base()));
  auto [scene, err] = wx.GenUserQrId(utils::QrcodeJzPrefix, 9, utils::QrSceneParams{9, 5, "JzQrCode"});
  EXPECT_TRUE(err);
  // rfind with position 0 matches only at the start, which makes this a prefix check.
  EXPECT_EQ(scene.rfind("u9-", 0), 0u) << scene;
}

TEST_F(WechatTest, DecryptMobile) {
  const std::string iv(16, '\x07');
  const std::string key16(16, 'k');
  const std::string key24(24, 'K');
  const std::string key32(32, 'x');
  // Valid data under each key size.
  for (const std::string& key : {key16, key24, key32}) {
    std::string data = EncryptRaw(key, iv, Pkcs7(PhoneJson(kAppid)));
    auto phone = wx_->DecryptMobile(Base64(key), Base64(data), Base64(iv));
    ASSERT_TRUE(phone) << key.size() << ": " << phone.error().message();
    EXPECT_EQ(*phone, "13800138000");
  }
  // A record without a phone number gives an empty one.
  {
    // The watermark still names the configured app, so the record is accepted and only the number
    // is missing.
    std::string data = EncryptRaw(key16, iv, Pkcs7(R"({"watermark":{"appid":"wx-test-appid"}})"));
    auto phone = wx_->DecryptMobile(Base64(key16), Base64(data), Base64(iv));
    ASSERT_TRUE(phone) << phone.error().message();
    EXPECT_EQ(*phone, "");
  }

  struct Case {
    const char* name;
    std::string key, data, iv;
    std::string in_error;
  };
  const std::string good = Base64(EncryptRaw(key16, iv, Pkcs7(PhoneJson(kAppid))));
  // Malformed inputs, such as bad Base64, a wrong key or iv size, or data that isn't whole 16-byte
  // blocks, are reported by name. They are visible to the sender anyway, unlike faults found after
  // decryption, which the next test covers.
  const Case cases[] = {
      {"empty session key", "", good, Base64(iv), "key size 0"},
      {"key of 15 bytes", Base64(std::string(15, 'k')), good, Base64(iv), "key size 15"},
      {"iv of 12 bytes", Base64(key16), good, Base64(std::string(12, 'i')), "iv"},
      {"empty data", Base64(key16), "", Base64(iv), "16-byte blocks"},
      {"20 bytes of data", Base64(key16), Base64(std::string(20, 'd')), Base64(iv), "16-byte blocks"},
      {"session key not Base64", "not*base64", good, Base64(iv), "illegal base64"},
      {"data without padding chars", Base64(key16), good.substr(0, good.size() - 1), Base64(iv), "illegal base64"},
      {"wrong key", Base64(key32), good, Base64(iv), ""},
  };
  for (const auto& c : cases) {
    auto phone = wx_->DecryptMobile(c.key, c.data, c.iv);
    ASSERT_FALSE(phone) << c.name << " gave " << *phone;
    EXPECT_NE(phone.error().message().find(c.in_error), std::string::npos)
        << c.name << ": " << phone.error().message();
  }
}

// Whatever is wrong inside data that decrypts, the error is one and the same:
// a reply that told padding from JSON faults would be a decryption oracle.
TEST_F(WechatTest, DecryptMobileGivesOneErrorForEveryBadPlaintext) {
  const std::string iv(16, '\x07');
  const std::string key(16, 'k');
  const std::string json = PhoneJson(kAppid);
  // json padded to whole blocks with the given tail bytes (the last one last).
  auto with_tail = [&](const std::string& tail) {
    std::string plain = json;
    // Fills with spaces, which JSON allows after a value, so only the tail can be at fault. A
    // 141-byte JSON with a 2-byte tail gives (143 / 16 + 1) * 16 - 2 = 142, so one space is added
    // and the total is 144. The result is always longer than the JSON, so resize never cuts it.
    plain.resize(((json.size() + tail.size()) / 16 + 1) * 16 - tail.size(), ' ');
    return plain + tail;
  };
  struct Case {
    const char* name;
    std::string plain;
  };
  // Cases made with with_tail carry sound JSON under bad padding; those made with Pkcs7 carry
  // sound padding around content that must be refused. Valid padding needs a last byte n from 1 to
  // 16 and the last n bytes all equal to n.
  const Case cases[] = {
      {"last byte 0", with_tail(std::string(1, '\0'))},
      {"last byte 17", with_tail(std::string(1, '\x11'))},
      {"last byte 255", with_tail(std::string(1, '\xff'))},
      {"pad 2 over a byte of 1", with_tail("\x01\x02")},
      {"pad 3 with the first byte wrong", with_tail("\x04\x03\x03")},
      {"pad 16 with its first byte wrong", with_tail("\x0f" + std::string(15, '\x10'))},
      {"pad 16 with a middle byte wrong", with_tail(std::string(7, '\x10') + "\x00" + std::string(8, '\x10'))},
      {"not JSON", Pkcs7("not json")},
      {"incomplete JSON", Pkcs7(json.substr(0, json.size() - 1))},
      {"extra data", Pkcs7(json + "]")},
      {"not an object", Pkcs7("[1]")},
      {"a number", Pkcs7("1")},
      {"phone number not text", Pkcs7(R"({"phoneNumber":1,"watermark":{"appid":"wx-test-appid"}})")},
      {"watermark not an object", Pkcs7(R"({"phoneNumber":"1","watermark":"wx-test-appid"})")},
      {"timestamp not an integer", Pkcs7(R"({"phoneNumber":"1","watermark":{"appid":"wx-test-appid","timestamp":"x"}})")},
      {"watermark of another app", Pkcs7(PhoneJson("wx-other-app"))},
      {"no watermark", Pkcs7(R"({"phoneNumber":"1"})")},
      {"invalid UTF-8", Pkcs7("{\"phoneNumber\":\"\xff\"}")},
  };
  for (const auto& c : cases) {
    // EncryptRaw adds no padding, so a plaintext of any other length wouldn't encrypt fully and
    // the case would fail for the wrong reason.
    ASSERT_EQ(c.plain.size() % 16, 0u) << c.name;
    auto phone = wx_->DecryptMobile(Base64(key), Base64(EncryptRaw(key, iv, c.plain)), Base64(iv));
    ASSERT_FALSE(phone) << c.name << " gave " << *phone;
    // Compared for equality, not searched for a part, so even an added detail in one of the
    // messages fails the test.
    EXPECT_EQ(phone.error().message(), utils::kPhoneDataError) << c.name;
  }
  // The same data with sound padding decrypts.
  auto phone = wx_->DecryptMobile(Base64(key), Base64(EncryptRaw(key, iv, with_tail("\x02\x02"))), Base64(iv));
  ASSERT_TRUE(phone) << phone.error().message();
  EXPECT_EQ(*phone, "13800138000");
}

TEST(Base64Std, StrictStandardAlphabet) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // CR and LF are skipped inside the data, but a space is refused. The URL-safe characters - and
  // _, missing or misplaced = signs, and anything following the padding are refused as well.
  const Case cases[] = {
      {"", true, ""},           {"Zg==", true, "f"},        {"Zm8=", true, "fo"},   {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"}, {"Zm9v\r\nYmFy", true, "foobar"},
      {"Zg", false, ""},        {"Zg=", false, ""},         {"Z===", false, ""},    {"Zg==Zg==", false, ""},
      {"Zm9v-_==", false, ""},  {"Zm9 v", false, ""},       {"=Zg=", false, ""},
  };
  for (const auto& c : cases) {
    auto r = utils::DecodeBase64Std(c.in);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

TEST(QrCodeFilePath, JoinedAndCleaned) {
  EXPECT_EQ(utils::QrCodeFilePath("1234"), "asserts/qrcode/1234.png");
  EXPECT_EQ(utils::QrCodeFilePath("u42-3735928559"), "asserts/qrcode/u42-3735928559.png");
  // The path is cleaned as text: a/../b folds to b, so ".." parts don't remain in the result.
  EXPECT_EQ(utils::QrCodeFilePath("a/../b"), "asserts/qrcode/b.png");
  // The same key form that the scene tests above spell out by hand when they query Redis.
  EXPECT_EQ(utils::SceneKey(utils::QrcodeJzPrefix, "u1-2"), "qrcode:jz:u1-2");
}

}  // namespace
