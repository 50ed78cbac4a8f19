/*
 * Pins down the JSON text the encoder writes and what the decoder and parser accept, mostly by
 * comparing whole strings, so a changed key order, escape or number format fails at once. Record
 * takes its keys from the member names, while Keyed brings its own through kFields. Parse and
 * Encode are checked on bare JSON values, and Writer, the call-by-call interface, on nesting,
 * commas and moves.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "platform/json/decode.h"
#include "platform/json/encode.h"

namespace {

struct Inner {
  long long Id = 0;
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Id, Name))

struct Record {
  std::string IponeNumber;
  platform::Nullable<long long> CheckState;
  platform::Nullable<std::string> Desc;
  platform::DateTime CreateTime;
  platform::Nullable<platform::DateTime> UpdateTime;
  std::vector<Inner> Items;
  std::map<std::string, long long> Totals;
  boost::json::value Extra;
  platform::json::RawJson Raw;
  bool Flag = false;
  double Ratio = 0;
  unsigned long long Big = 0;
};
BOOST_DESCRIBE_STRUCT(Record, (),
                      (IponeNumber, CheckState, Desc, CreateTime, UpdateTime, Items, Totals, Extra, Raw, Flag, Ratio,
                       Big))

struct Keyed {
  std::string UserInfo;
  long long Token = 0;
  // One entry for each described member, in the same order. The true marks token as a key that may
  // be absent: {"userInfo":"x"} decodes without error, whereas {"token":1} fails on userInfo.
  static constexpr std::array kFields = {platform::FieldSpec{"userInfo"}, platform::FieldSpec{"token", true}};
};
BOOST_DESCRIBE_STRUCT(Keyed, (), (UserInfo, Token))

TEST(Marshal, RecordsInDeclarationOrderWithTheirKinds) {
  // FromLocal reads wall-clock time in the process's zone, and the +08:00 expected below depends
  // on it, so the test stops here under another TZ.
  ASSERT_STREQ(std::getenv("TZ"), "Asia/Shanghai");
  Record r;
  r.IponeNumber = "138";
  r.CheckState = 54;
  r.CreateTime = platform::FromLocal(2024, 5, 1, 9, 30, 0);
  r.Items = {{1, "a"}, {2, "b"}};
  // std::map orders keys by byte value, hence Alpha (0x41), _ (0x5F), alpha (0x61), zeta in the
  // output. The object in Extra comes out sorted too, a before b, but Raw keeps z before y as
  // written.
  r.Totals = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}, {"_", 4}};
  r.Extra = boost::json::parse(R"({"b":1,"a":[true,null]})");
  r.Raw = platform::json::RawJson(R"({"z":1,"y":2})");
  r.Ratio = 0.5;
  r.Big = 18446744073709551615ull;
  EXPECT_EQ(platform::json::Marshal(r),
            R"({"ipone_number":"138","check_state":54,"desc":null,"create_time":"2024-05-01T09:30:00+08:00",)"
            R"("update_time":null,"items":[{"id":1,"name":"a"},{"id":2,"name":"b"}],)"
            R"("totals":{"Alpha":2,"_":4,"alpha":3,"zeta":1},"extra":{"a":[true,null],"b":1},)"
            R"("raw":{"z":1,"y":2},"flag":false,"ratio":0.5,"big":18446744073709551615})");
  // Unset members have fixed forms: a default DateTime is year 1 in UTC, empty containers are []
  // and {} and not null, while a default JSON value or raw text is null.
  Record empty;
  std::string e = platform::json::Marshal(empty);
  EXPECT_NE(e.find(R"("create_time":"0001-01-01T00:00:00Z")"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("items":[],"totals":{},"extra":null,"raw":null)"), std::string::npos) << e;
  EXPECT_EQ(platform::json::Marshal(Keyed{"u", 3}), R"({"userInfo":"u","token":3})");
}

// <, > and & are escaped although JSON does not require it, as are U+2028 and U+2029. Malformed
// UTF-8 becomes U+FFFD, one per bad byte: in bad\xff\xc3( both \xff and the \xc3 without its
// continuation are replaced, and the bracket after them survives.
TEST(Marshal, EscapingAndNoTrailingNewline) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"quote\" back\\ nl\n tab\t cr\r", R"("quote\" back\\ nl\n tab\t cr\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"ok 你好 \xF0\x9F\x98\x80", "\"ok 你好 \xF0\x9F\x98\x80\""},
      {"bad\xff\xc3(", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD(\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate half
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::json::Marshal(c.in), c.out) << c.in;
  }
  EXPECT_EQ(platform::json::Marshal(std::vector<int>{}), "[]");
  EXPECT_EQ(platform::json::Marshal(std::map<std::string, std::string>{{"<", ">"}}), R"({"\u003c":"\u003e"})");
}

TEST(Decode, FirstMissingKeyInDeclarationOrder) {
  struct Case {
    std::string json, err;
  } cases[] = {
      {R"({})", "field userInfo is not set"},
      {R"({"token":1})", "field userInfo is not set"},
      {R"({"userInfo":null})", "field userInfo is not set"},
      {R"({"userInfo":1})", "error: type mismatch for field userInfo"},
      {R"({"userInfo":"x","token":"1"})", "error: type mismatch for field token"},
      {R"({"userInfo":"x","token":1.5})", "error: type mismatch for field token"},
      {R"({"userInfo":"x"})", ""},
      {R"({"userInfo":"x","token":9223372036854775807})", ""},
      {R"({"userInfo":"x","token":9223372036854775808})", "error: type mismatch for field token"},
  };
  // The first failure in declaration order is reported, and null counts as not set. No value is
  // converted to fit: "1" and 1.5 are refused for token, and so is 9223372036854775808, one past
  // the largest signed 64-bit integer, instead of wrapping.
  for (const auto& c : cases) {
    Keyed k;
    auto err = platform::json::Unmarshal(c.json, k);
    EXPECT_EQ(err.message(), c.err) << c.json;
  }
  Record r;
  auto err = platform::json::Unmarshal(R"({"ipone_number":"1","check_state":null,"desc":"d","create_time":"x"})", r);
  EXPECT_EQ(err.message(), "error: type mismatch for field create_time");
  Inner in;
  EXPECT_FALSE(platform::json::Unmarshal("{", in).ok());
}

TEST(Decode, RoundTripsAnEncodedRecord) {
  Record r;
  r.IponeNumber = "1";
  r.CheckState = 57;
  r.Desc = std::string("d");
  r.CreateTime = platform::FromLocal(2023, 12, 31, 23, 59, 59);
  r.UpdateTime = platform::FromLocal(2024, 1, 1);
  r.Items = {{5, "x"}};
  r.Totals = {{"k", 1}};
  r.Extra = boost::json::parse(R"([1,"two"])");
  r.Raw = platform::json::RawJson("[3]");
  r.Flag = true;
  r.Big = 7;
  Record back;
  ASSERT_FALSE(platform::json::Unmarshal(platform::json::Marshal(r), back));
  // Record has no equality operator, so the two records are compared through their encoded text.
  EXPECT_EQ(platform::json::Marshal(back), platform::json::Marshal(r));
  EXPECT_EQ(back.CreateTime, r.CreateTime);
  EXPECT_TRUE(back.UpdateTime.valid);
}

TEST(Parse, DoublesAreCorrectlyRounded) {
  // Each text names one double; reading it must give exactly that double.
  for (const char* text : {"1.5e200", "0.1", "2.2250738585072014e-308", "1.7976931348623157e308", "5e-324",
                           "123456789.123456789", "-0.3", "9007199254740993.0"}) {
    // The texts include the smallest subnormal, the smallest normal and the largest finite double.
    // 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and must round to the even one,
    // 9007199254740992.
    boost::json::value v;
    ASSERT_FALSE(platform::json::Parse(text, &v)) << text;
    ASSERT_TRUE(v.is_double()) << text;
    EXPECT_EQ(v.get_double(), std::strtod(text, nullptr)) << text;
  }
  boost::json::value v;
  ASSERT_FALSE(platform::json::Parse(R"({"a":[1.5e200,-7,18446744073709551615]})", &v));
  EXPECT_EQ(platform::json::Encode(v), R"({"a":[1.5e+200,-7,18446744073709551615]})");
}

TEST(Parse, RefusesWhatIsNotOneValue) {
  boost::json::value v;
  // Parse returns an error when it refuses, so has_value() means failure. "{} {}" and "1 2" start
  // with a complete value and fail on what follows it, whereas surrounding white space is
  // accepted.
  for (const char* text : {"", "{", "[1,]", "{} {}", "1 2", "nul"}) {
    EXPECT_TRUE(platform::json::Parse(text, &v).has_value()) << text;
  }
  EXPECT_FALSE(platform::json::Parse(" {\"k\":\"v\"} \n", &v).has_value());
  EXPECT_EQ(v.at("k").as_string(), "v");
}

TEST(Marshal, EscapesWhereverInALongRunTheyFall) {
  // Long plain runs are scanned in blocks, so each special byte is tried at
  // every offset of a few blocks, and bytes just inside the plain range too.
  struct Case {
    std::string in, out;
  } specials[] = {
      {"\"", "\\\""},          {"\\", "\\\\"},          {"<", "\\u003c"},      {">", "\\u003e"},
      {"&", "\\u0026"},        {"\n", "\\n"},           {"\x1f", "\\u001f"},   {" ", " "},
      {"\x7f", "\x7f"},        {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xEF\xBF\xBD"}, {"\xE2\x80\xA8", "\\u2028"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV0123456789";
  for (const auto& c : specials) {
    // The bound is inclusive: plain has 58 characters, and offset 58 puts the special byte after
    // the last one.
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string in = plain.substr(0, at) + c.in + plain.substr(at);
      const std::string want = "\"" + plain.substr(0, at) + c.out + plain.substr(at) + "\"";
      ASSERT_EQ(platform::json::Marshal(in), want) << "byte " << static_cast<int>(c.in[0] & 0xff) << " at " << at;
    }
  }
}

TEST(Writer, AppendsToAGivenBufferWithCommasAtEveryDepth) {
  // Deeper than any fixed-width record of open containers.
  constexpr int kDepth = 100;
  std::string body = "kept:";
  platform::json::Writer w(body);
  std::string want = "kept:";
  // Each level leaves its array open after a number and a closed object, so whatever comes next
  // needs a comma, which want carries at the end of the level.
  for (int i = 0; i < kDepth; ++i) {
    w.BeginArray().Int(i).BeginObject().Key("k").Null().EndObject();
    want += "[" + std::to_string(i) + ",{\"k\":null},";
  }
  w.BeginArray().EndArray().BeginObject().EndObject();
  want += "[],{}";
  for (int i = 0; i < kDepth; ++i) {
    w.Bool(i % 2 == 0).EndArray();
    want += std::string(",") + (i % 2 == 0 ? "true" : "false") + "]";
  }
  EXPECT_EQ(body, want);

  // A moved writer goes on where the first left off, in the same buffer.
  platform::json::Writer first;
  first.BeginObject().Key("a").Int(1);
  // The new writer has to know that one member is already written, or the comma before "b" would
  // be lost.
  platform::json::Writer second(std::move(first));
  second.Key("b").BeginArray().Uint(2).String("x").EndArray().EndObject();
  EXPECT_EQ(second.str(), R"({"a":1,"b":[2,"x"]})");
  std::string out;
  platform::json::Writer outer(out);
  outer.BeginArray().Int(-1);
  platform::json::Writer moved(std::move(outer));
  moved.Double(0.25).EndArray();
  EXPECT_EQ(out, "[-1,0.25]");
}

}  // namespace
