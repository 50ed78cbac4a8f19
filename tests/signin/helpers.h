#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/appsupport/app.h"

// Shared pieces of the sign-in, profile and QR-code tests.
namespace signintest {

// Parses a reply body; fails the test when it is not JSON.
boost::json::value ParseJson(const std::string& text);
// The keys of an object in the order they were written.
std::vector<std::string> KeysOf(const boost::json::value& v);

// A standard Base64 text of 16 random bytes (a WeChat-style session key).
std::string RandomSessionKey();
std::string Base64(const std::string& bytes);

// What WeChat hands the mini-program for a phone number: the record JSON
// encrypted with AES-128-CBC under the session key; both results Base64.
struct EncryptedPhone {
  std::string encrypted_data;
  std::string iv;
};
EncryptedPhone EncryptPhone(const std::string& session_key_b64, const std::string& phone, const std::string& appid);

// The claims object of a compact JWS token.
boost::json::object TokenClaims(const std::string& token);

// Makes the WeChat stand-in answer this code with this open id and key.
void AddCode(const testsupport::TestApp& app, const std::string& code, const std::string& openid,
             const std::string& session_key);
// POSTs the code to the sign-in route and returns the parsed reply.
boost::json::value SignIn(const testsupport::TestApp& app, const std::string& code);

// The session key stored for a user, "" when there is none.
std::string StoredSessionKey(std::int64_t user_id);

std::int64_t Now();

}  // namespace signintest
