/*
 * Feeds YAML and JSON, as text and as files, to the configuration loader and compares the decoded
 * record or the exact error message. Sample and the records it is built from carry rule tables,
 * and their fields are listed for Boost.Describe, so one small type exercises defaults, ranges,
 * options, exclusive fields, nesting and inheritance. ErrorOf reduces a load to a string, which
 * lets accepted and refused inputs share one table. The file tests work in a temporary directory
 * created before and removed after each test, and expect the path in front of the reason.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/conf/load.h"

namespace {

using platform::conf::Default;
using platform::conf::Optional;
using platform::conf::Rule;

// Id has no rule and must therefore be given. Count may be left out, in which case its initializer
// 7 stands; a given value must lie in 1 to 10, both ends included.
struct Leaf {
  std::string Id;
  int Count = 7;
  static constexpr Rule kConf[] = {Default("Count").Range(1, 10)};
};
// Boost.Describe sees only the members named here, so a new field has to be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(Leaf, (), (Id, Count))

struct Base {
  std::string Kind = "a";
  // The options are one string split at the bar; error messages print them as [a,b].
  static constexpr Rule kConf[] = {Default("Kind").Options("a|b")};
};
BOOST_DESCRIBE_STRUCT(Base, (), (Kind))

struct Sample : Base {
  // No rule mentions Text, which makes it required.
  std::string Text;
  std::int32_t Small = 0;
  bool Flag = false;
  std::vector<std::string> Words;
  Leaf One;
  std::vector<Leaf> Many;
  // Left and Right share the group "side": exactly one of them must be given, although one is a
  // record and the other a list.
  Leaf Left;
  std::vector<std::string> Right;
  // This table hides Base::kConf by name. The BaseOptionViolated case holds the loader to applying
  // the base's rules as well.
  static constexpr Rule kConf[] = {
      Optional("Small"),  Optional("Flag"), Optional("Words"), Optional("One"), Optional("Many"),
      Optional("Left").ExactlyOneOf("side"), Optional("Right").ExactlyOneOf("side"),
  };
};
// Naming Base in the second argument is what makes the inherited Kind reachable; it is not
// repeated among the members.
BOOST_DESCRIBE_STRUCT(Sample, (Base), (Text, Small, Flag, Words, One, Many, Left, Right))

std::string ErrorOf(std::string_view yaml) {
  auto r = platform::conf::LoadText<Sample>(yaml, ".yaml");
  return r ? "" : r.error().message();
}

// Both texts describe the same record, so one loop of expectations serves both formats. Kind is b
// because a is the default and would prove nothing.
TEST(ConfDecode, AcceptsEveryTypeFromYamlAndJsonAlike) {
  auto y = platform::conf::LoadText<Sample>(
      "Kind: b\nText: hello\nSmall: -12\nFlag: true\nWords: [x, 'y']\nOne: {Id: o}\n"
      "Many:\n  - Id: m1\n    Count: 2\n  - Id: m2\nRight: [r]\n",
      ".yaml");
  // This has to be fatal, since the loop below dereferences both results. The streamed message is
  // evaluated only on failure, so error() is not called on a success.
  ASSERT_TRUE(y) << y.error().message();
  auto j = platform::conf::LoadText<Sample>(
      R"({"Kind":"b","Text":"hello","Small":-12,"Flag":true,"Words":["x","y"],"One":{"Id":"o"},)"
      R"("Many":[{"Id":"m1","Count":2},{"Id":"m2"}],"Right":["r"]})",
      ".json");
  ASSERT_TRUE(j) << j.error().message();
  for (const Sample* s : {&*y, &*j}) {
    EXPECT_EQ(s->Kind, "b");
    EXPECT_EQ(s->Text, "hello");
    EXPECT_EQ(s->Small, -12);
    EXPECT_TRUE(s->Flag);
    EXPECT_EQ(s->Words, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s->One.Id, "o");
    EXPECT_EQ(s->One.Count, 7);  // default inside a nested record
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(s->Many.size(), 2u);
    EXPECT_EQ(s->Many[0].Count, 2);
    EXPECT_EQ(s->Many[1].Id, "m2");
    EXPECT_EQ(s->Many[1].Count, 7);
    EXPECT_EQ(s->Right, (std::vector<std::string>{"r"}));
  }
}

// The values are ones that a detour through a number would change: 1.10 would come back as 1.1,
// and 0012 would lose its zeros.
TEST(ConfDecode, TextKeepsScalarsAsWritten) {
  // Plain YAML numbers are text where the field is text; quoted ones stay text.
  auto r = platform::conf::LoadText<Sample>("Text: 1.10\nWords: [0012, '34', true]\nRight: [r]\n", ".yaml");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Text, "1.10");
  EXPECT_EQ(r->Words, (std::vector<std::string>{"0012", "34", "true"}));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct RuleCase {
  const char* name;
  const char* yaml;
  const char* error;  // "" = accepted
};

class ConfRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ConfRules, Reports) { EXPECT_EQ(ErrorOf(GetParam().yaml), GetParam().error); }

// Right: [r] is repeated to satisfy the "side" group, leaving one point under test. Presence
// decides whether a field is set: the empty list in Minimal counts as given, while null counts as
// missing, both for Text and for Left. 2147483648 is 2^31, one more than the 32-bit Small can
// hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfRules,
    testing::Values(
        RuleCase{"Minimal", "Text: t\nRight: []\n", ""},
        RuleCase{"MissingRequired", "Right: [r]\n", "field Text is not set"},
        RuleCase{"NullIsNotSet", "Text: ~\nRight: [r]\n", "field Text is not set"},
        RuleCase{"KeysMatchLetterCase", "text: t\nRight: [r]\n", "field Text is not set"},
        RuleCase{"NestedMissingNamesPath", "Text: t\nOne: {Count: 2}\nRight: [r]\n", "field One.Id is not set"},
        RuleCase{"ListItemMissingNamesIndex", "Text: t\nMany: [{Id: a}, {Count: 2}]\nRight: [r]\n",
                 "field Many[1].Id is not set"},
        RuleCase{"BaseOptionViolated", "Kind: c\nText: t\nRight: [r]\n",
                 "value \"c\" for field Kind is not one of [a,b]"},
        RuleCase{"RangeLow", "Text: t\nOne: {Id: a, Count: 0}\nRight: [r]\n",
                 "value 0 for field One.Count is out of range [1:10]"},
        RuleCase{"RangeHigh", "Text: t\nMany: [{Id: a, Count: 11}]\nRight: [r]\n",
                 "value 11 for field Many[0].Count is out of range [1:10]"},
        RuleCase{"RangeBoundsIncluded", "Text: t\nOne: {Id: a, Count: 10}\nMany: [{Id: b, Count: 1}]\nRight: [r]\n",
                 ""},
        RuleCase{"IntOverflowsField", "Text: t\nSmall: 2147483648\nRight: [r]\n",
                 "field Small: 2147483648 does not fit the field's integer type"},
        RuleCase{"QuotedNumberIsNotInt", "Text: t\nSmall: '5'\nRight: [r]\n",
                 "type mismatch for field Small, expected an integer"},
        RuleCase{"FloatIsNotInt", "Text: t\nSmall: 5.5\nRight: [r]\n",
                 "type mismatch for field Small, expected an integer"},
        RuleCase{"WordIsNotBool", "Text: t\nFlag: yes\nRight: [r]\n",
                 "type mismatch for field Flag, expected true or false"},
        RuleCase{"MapIsNotText", "Text: {a: 1}\nRight: [r]\n", "type mismatch for field Text, expected text"},
        RuleCase{"ScalarIsNotList", "Text: t\nWords: x\nRight: [r]\n",
                 "type mismatch for field Words, expected a list"},
        RuleCase{"ScalarIsNotRecord", "Text: t\nOne: x\nRight: [r]\n",
                 "type mismatch for field One, expected a record"},
        RuleCase{"ExclusiveNeither", "Text: t\n", "neither Left nor Right is set, exactly one must be given"},
        RuleCase{"ExclusiveBoth", "Text: t\nLeft: {Id: l}\nRight: [r]\n",
                 "both Left and Right are set, exactly one must be given"},
        RuleCase{"ExclusiveNullCountsAsMissing", "Text: t\nLeft:\nRight: [r]\n", ""}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The variable really exists, so an expansion would show up as "substituted" instead of the
// literal text.
TEST(ConfDecode, TextIsUsedAsWritten) {
  ::setenv("VX_CONF_TEST_VALUE", "substituted", 1);
  auto r = platform::conf::LoadText<Sample>("Text: ${VX_CONF_TEST_VALUE}\nRight: [r]\n", ".yaml");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Text, "${VX_CONF_TEST_VALUE}");
}

TEST(ConfDecode, SyntaxErrorsAreReported) {
  EXPECT_FALSE(platform::conf::LoadText<Sample>("Text: [unclosed\n", ".yaml"));
  EXPECT_FALSE(platform::conf::LoadText<Sample>(R"({"Text": )", ".json"));
  // This is well-formed YAML, but its top level is a list, so it is refused after parsing and with
  // a fixed message.
  auto top = platform::conf::LoadText<Sample>("- a\n- b\n", ".yaml");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message(), "the file does not hold a map of keys");
}

class ConfFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("vx-conf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Directories within the name must already exist.
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_;
};

// The refused files hold valid text, so the extension alone decides. Matching is case-sensitive:
// .yaml passes and .YAML does not.
TEST_F(ConfFiles, FormatByExtensionWithLetterCase) {
  const std::string yaml = "Text: t\nRight: [r]\n";
  const std::string json = R"({"Text":"t","Right":["r"]})";
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"a.yaml", yaml, true},
                                         {"a.yml", yaml, true},
                                         {"a.json", json, true},
                                         {"a.conf", yaml, false},
                                         {"a.YAML", yaml, false},
                                         {"a.Json", json, false},
                                         {"noext", yaml, false}}) {
    std::string path = Write(c.name, c.text);
    auto r = platform::conf::Load<Sample>(path);
    if (c.ok) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      // The path appears twice: once in the prefix common to file errors and once in the reason
      // itself.
      EXPECT_EQ(r.error().message(), "error: config file " + path + ", unrecognized file type: " + path);
    }
  }
}

// The last path component, app, has no dot, so the .yaml of its parent directory must not select a
// format.
TEST_F(ConfFiles, DotInDirectoryIsNoExtension) {
  std::filesystem::create_directories(dir_ / "etc.yaml");
  std::string path = Write("etc.yaml/app", "Text: t\nRight: [r]\n");
  auto r = platform::conf::Load<Sample>(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "error: config file " + path + ", unrecognized file type: " + path);
}

TEST_F(ConfFiles, ReadFailureComesBeforeTheExtension) {
  // The extension is unrecognized too, so the message shows which of the two checks comes first.
  std::string missing = (dir_ / "missing.conf").string();
  auto r = platform::conf::Load<Sample>(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "error: config file " + missing + ", open " + missing + ": No such file or directory");

  // A directory can be opened for reading but not read, so the failure is reported by the read
  // step rather than by open.
  auto d = platform::conf::Load<Sample>(dir_.string());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "error: config file " + dir_.string() + ", read " + dir_.string() + ": Is a directory");
}

// The reason is the same as for text in memory; loading from a file only puts the path before it.
TEST_F(ConfFiles, RuleErrorsCarryThePath) {
  std::string path = Write("bad.json", R"({"Right":["r"]})");
  auto r = platform::conf::Load<Sample>(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "error: config file " + path + ", field Text is not set");
}

}  // namespace
