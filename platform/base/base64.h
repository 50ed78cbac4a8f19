#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

// Base64 (RFC 4648) in the two alphabets the service meets: "+/" in data
// from WeChat, "-_" in token segments. Each decoder keeps the acceptance its
// callers have always had, so they are two functions rather than one with
// flags: tokens accept missing padding, WeChat data must be padded exactly.
namespace platform {

enum class Base64Alphabet { kStd, kUrl };

// With pad, the output is filled up to a multiple of 4 with "=".
std::string Base64Encode(std::string_view in, Base64Alphabet alphabet, bool pad);

// Trailing "=" (any number) are dropped and the rest decoded; nothing else
// may stand outside the alphabet, and a length of 4n+1 is refused. Unused
// low bits of the last character are ignored.
std::optional<std::string> Base64DecodeLenient(std::string_view in, Base64Alphabet alphabet);

// Groups of four with "=" only in the last one or two places of the last
// group; CR and LF are skipped anywhere. The error is
// "illegal base64 data at input byte N", N counting the input as given.
Result<std::string> Base64DecodeStrict(std::string_view in, Base64Alphabet alphabet);

}  // namespace platform
