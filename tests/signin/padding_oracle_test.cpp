#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/appsupport/app.h"
#include "tests/signin/helpers.h"

// A signed-in caller who holds WeChat data of their own but never their
// session key tries to forge phone data through the phone-binding route,
// sending one ciphertext block after an IV of their choice and reading the
// replies, the way a CBC padding-oracle attack does.
namespace {

using Block = std::array<unsigned char, 16>;

constexpr int kRequestBudget = 30000;

class PaddingOracleTest : public testsupport::AppTest {};

// The attacker's side: everything it learns comes from reply bodies.
class Attacker {
 public:
  Attacker(const testsupport::TestApp& app, std::string token, std::string block_b64)
      : app_(app), token_(std::move(token)), block_(std::move(block_b64)) {}

  int Requests() const { return requests_; }

  // The block cipher's output for the target block (the value that, XORed
  // with the IV, gives the plaintext), or false when the replies give no way in.
  bool RecoverIntermediate(Block& d) {
    Block iv{};
    // Last byte: replies that differ from the common one mark a plaintext
    // whose last byte passed the padding check.
    auto last = Sweep(iv, 15);
    std::set<int> passed;
    for (int v = 0; v < 256; ++v) {
      if (last[v] != Majority(last)) {
        passed.insert(v);
      }
    }
    std::optional<int> d15;
    if (passed.size() == 1) {  // only 0x01 passes a check of the whole padding
      d15 = *passed.begin() ^ 1;
    } else {  // only the count is checked: 1..16 pass
      for (int c = 0; c < 256 && !d15; ++c) {
        std::set<int> counts;
        for (int v : passed) {
          counts.insert(v ^ c);
        }
        if (counts.size() == 16 && *counts.begin() == 1 && *counts.rbegin() == 16) {
          d15 = c;
        }
      }
    }
    if (!d15) {
      return false;
    }
    d[15] = static_cast<unsigned char>(*d15);

    // First byte alone (a padding count of 15): the ten values that read as
    // a digit, a complete JSON value, give the reply for "complete but not
    // an object"; they fix the byte up to its lowest bit.
    iv[15] = static_cast<unsigned char>(*d15 ^ 15);
    auto first = Sweep(iv, 0);
    std::map<std::string, std::set<int>> groups;
    for (int v = 0; v < 256; ++v) {
      groups[first[v]].insert(v);
    }
    std::string complete_reply;
    std::vector<int> d0_candidates;
    for (const auto& [body, values] : groups) {
      for (int c = 0; c < 256; ++c) {
        std::set<int> chars;
        for (int v : values) {
          chars.insert(v ^ c);
        }
        if (chars == std::set<int>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) {
          complete_reply = body;
          d0_candidates.push_back(c);
        }
      }
    }
    // Then byte by byte: the plaintext '"', 'a'..., and one value that
    // closes the string gives that reply.
    for (int c0 : d0_candidates) {
      d[0] = static_cast<unsigned char>(c0);
      bool all = true;
      for (int i = 1; i < 15 && all; ++i) {
        Block probe{};
        probe[0] = static_cast<unsigned char>(d[0] ^ '"');
        for (int j = 1; j < i; ++j) {
          probe[j] = static_cast<unsigned char>(d[j] ^ 'a');
        }
        probe[15] = static_cast<unsigned char>(d[15] ^ (15 - i));
        auto replies = Sweep(probe, i);
        std::vector<int> closing;
        for (int v = 0; v < 256; ++v) {
          if (replies[v] == complete_reply) {
            closing.push_back(v);
          }
        }
        if (closing.size() != 1) {
          all = false;
        } else {
          d[i] = static_cast<unsigned char>(closing[0] ^ '"');
        }
      }
      if (all) {
        return true;
      }
    }
    return false;
  }

 private:
  // The replies for every value of byte `at` of the IV.
  std::array<std::string, 256> Sweep(Block iv, int at) {
    std::array<std::string, 256> out;
    for (int v = 0; v < 256; ++v) {
      iv[at] = static_cast<unsigned char>(v);
      out[v] = Ask(iv);
    }
    return out;
  }
  std::string Ask(const Block& iv) {
    if (++requests_ > kRequestBudget) {
      return "";
    }
    const std::string body = R"({"iv":")" + signintest::Base64(std::string(iv.begin(), iv.end())) +
                             R"(","encryptedData":")" + block_ + R"("})";
    return app_.PostJson("/api/user/bindMobile", body, token_).body;
  }
  static std::string Majority(const std::array<std::string, 256>& replies) {
    std::map<std::string, int> n;
    for (const auto& r : replies) {
      ++n[r];
    }
    std::string best;
    int most = -1;
    for (const auto& [r, k] : n) {
      if (k > most) {
        best = r;
        most = k;
      }
    }
    return best;
  }

  const testsupport::TestApp& app_;
  std::string token_;
  std::string block_;
  int requests_ = 0;
};

// AES-128 decryption of one block with no chaining: the value the attacker is after.
Block DecryptBlock(const std::string& key, const std::string& block) {
  Block out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(block.data()), 16), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST_F(PaddingOracleTest, SignedInCallerCannotForgeABlockOfPhoneData) {
  std::string key(16, '\0');
  ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 16), 1);
  signintest::AddCode(*app_, "code-oracle", "openid-oracle", signintest::Base64(key));
  boost::json::value signin = signintest::SignIn(*app_, "code-oracle");
  ASSERT_EQ(signin.at("code"), 200) << serialize(signin);
  const std::string token(signin.at("data").at("token").as_string());
  const std::int64_t id = signin.at("data").at("userInfo").at("id").as_int64();

  // The attacker's own genuine data; its first ciphertext block is the target.
  auto enc = signintest::EncryptPhone(signintest::Base64(key), "13900000002", app_->Config().Weixin.Appid);
  std::string data(enc.encrypted_data.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                reinterpret_cast<const unsigned char*>(enc.encrypted_data.data()),
                                static_cast<int>(enc.encrypted_data.size()));
  ASSERT_GT(n, 0);
  data.resize(static_cast<size_t>(n));
  ASSERT_GE(data.size(), 32u);
  const std::string target = data.substr(16, 16);

  const std::string mobile_before = app_->Sql("select mobile from vorlix_user where id = " + std::to_string(id));
  testing::internal::CaptureStdout();
  Attacker attacker(*app_, token, signintest::Base64(target));
  Block recovered{};
  const bool got = attacker.RecoverIntermediate(recovered);
  const std::string log = testsupport::CapturedStdout();

  const Block truth = DecryptBlock(key, target);
  EXPECT_FALSE(got && recovered == truth) << "forged a block in " << attacker.Requests() << " requests";
  EXPECT_LE(attacker.Requests(), kRequestBudget + 1);
  EXPECT_EQ(app_->Sql("select mobile from vorlix_user where id = " + std::to_string(id)), mobile_before);

  // Every failure was logged with one and the same text.
  std::set<std::string> contents;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (!ec && v.is_object() && v.as_object().contains("content")) {
      const std::string content(v.at("content").as_string());
      if (content.find("decrypt phone") != std::string::npos) {
        contents.insert(content);
      }
    }
  }
  EXPECT_EQ(contents.size(), 1u) << log.substr(0, 2000);
}

}  // namespace
