/*
 * Runs a shared table of byte strings through both Base64 encoders and decoders, then feeds each
 * decoder text that it has to refuse. The standard alphabet is tried with padding and the strict
 * decoder, the URL alphabet with bare text and the lenient decoder.
 */
#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Base64Alphabet;

// RFC 4648 vectors, every tail length, and the two characters in which the
// alphabets differ.
struct Vector {
  std::string raw;
  std::string std_padded;
  std::string url_bare;
};
// The bytes fb ff split into the six-bit values 62, 63 and 60, which gives "+/8" or "-_8"; the
// last group is filled up with two zero bits.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xff\xff\xfe", "///+", "___-"},
};

TEST(Base64, EncodesAndDecodesInBothAlphabets) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(platform::Base64Encode(v.raw, Base64Alphabet::kStd, true), v.std_padded) << v.std_padded;
    EXPECT_EQ(platform::Base64Encode(v.raw, Base64Alphabet::kUrl, false), v.url_bare) << v.url_bare;
    auto strict = platform::Base64DecodeStrict(v.std_padded, Base64Alphabet::kStd);
    ASSERT_TRUE(strict) << v.std_padded;
    EXPECT_EQ(*strict, v.raw);
    auto lenient = platform::Base64DecodeLenient(v.url_bare, Base64Alphabet::kUrl);
    ASSERT_TRUE(lenient) << v.url_bare;
    EXPECT_EQ(*lenient, v.raw);
  }
}

TEST(Base64, EachDecoderRefusesTheOtherAlphabet) {
  EXPECT_FALSE(platform::Base64DecodeStrict("-_8=", Base64Alphabet::kStd));
  EXPECT_FALSE(platform::Base64DecodeLenient("+/8", Base64Alphabet::kUrl));
  // Padding is optional for the lenient decoder, required by the strict one.
  EXPECT_EQ(platform::Base64DecodeLenient("Zg==", Base64Alphabet::kUrl), "f");
  EXPECT_FALSE(platform::Base64DecodeStrict("Zg", Base64Alphabet::kStd));
  // Five characters are one full group of four plus one left over, whose six bits cannot fill a
  // byte.
  EXPECT_FALSE(platform::Base64DecodeLenient("Zm9vY", Base64Alphabet::kUrl));  // 4n+1 characters
}

}  // namespace
