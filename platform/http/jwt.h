#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/datetime.h"
#include "platform/base/error.h"
#include "platform/http/types.h"

// Bearer tokens: JWS compact form, HMAC SHA-256/384/512.
namespace platform::http::jwt {

// Every claim of a verified token. Numbers keep their decimal text as sent.
using Claims = std::map<std::string, platform::ContextValue, std::less<>>;

// Claims the token check does not copy into the request context.
bool IsRegisteredClaim(std::string_view name);

// Authorization header value without a leading "Bearer " (any letter case).
std::string_view StripBearer(std::string_view authorization);

// Verifies a token: alg HS256/HS384/HS512 only, signature with secret, then
// exp/iat/nbf where present (against now). Errors carry the client-facing
// reason ("signature is invalid", "Token is expired", ...).
platform::Result<Claims> Parse(std::string_view token, std::string_view secret,
                               platform::DateTime now = platform::DateTime::Now());

// The token of the request's Authorization header, verified; no header
// gives "no token present in request".
platform::Result<Claims> ParseRequest(const Request& r, std::string_view secret);

enum class Alg { kHS256, kHS384, kHS512 };

// Signs an encoded JSON object of claims: header {"alg":..,"typ":"JWT"}.
std::string Sign(std::string_view claims_json, std::string_view secret, Alg alg = Alg::kHS256);

}  // namespace platform::http::jwt
