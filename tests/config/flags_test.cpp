/*
 * Runs argument lists through the command-line parser and checks what it tells the program to do.
 * A case takes one of two routes: carry on with a config file and no output, or exit with a status
 * and a text that includes the full usage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/config/flags.h"

namespace {

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  std::string config_file;  // when the program runs on
  bool exit;
  int exit_code;
  std::string first_line;  // of the output, when it ends
};

class Flags : public testing::TestWithParam<FlagCase> {};

TEST_P(Flags, Parse) {
  const FlagCase& c = GetParam();
  // The arguments do not include the program name, which is passed separately for the usage text.
  config::Flags f = config::ParseFlags(c.args, "vorlix-api");
  EXPECT_EQ(f.exit, c.exit);
  if (c.exit) {
    EXPECT_EQ(f.exit_code, c.exit_code);
    EXPECT_EQ(f.output.substr(0, f.output.find('\n')), c.first_line);
    EXPECT_NE(f.output.find(config::Usage("vorlix-api")), std::string::npos);
  } else {
    EXPECT_EQ(f.configFile, c.config_file);
    EXPECT_EQ(f.output, "");
  }
}

// Arguments are read left to right. Parsing stops at the first one that is not a flag, so "extra"
// shields -x and -h, and after "--" the -f is ignored and the default stays. In UnknownBeforeF,
// -port=1 ends the parse before -f is reached. Help exits with 0, a wrong command line with 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Flags,
    testing::Values(FlagCase{"Default", {}, "etc/vorlix-api.yaml", false, 0, ""},
                    FlagCase{"Separate", {"-f", "a.yaml"}, "a.yaml", false, 0, ""},
                    FlagCase{"Joined", {"-f=b.json"}, "b.json", false, 0, ""},
                    FlagCase{"TwoDashes", {"--f", "c.yml"}, "c.yml", false, 0, ""},
                    FlagCase{"LastWins", {"-f", "a.yaml", "-f", "d.yaml"}, "d.yaml", false, 0, ""},
                    FlagCase{"RestIgnored", {"-f", "a.yaml", "extra", "-x", "-h"}, "a.yaml", false, 0, ""},
                    FlagCase{"AfterDoubleDash", {"--", "-f", "a.yaml"}, "etc/vorlix-api.yaml", false, 0, ""},
                    FlagCase{"Help", {"-h"}, "", true, 0, "Usage of vorlix-api:"},
                    FlagCase{"HelpLong", {"--help"}, "", true, 0, "Usage of vorlix-api:"},
                    FlagCase{"HelpAfterF", {"-f", "a.yaml", "-h"}, "", true, 0, "Usage of vorlix-api:"},
                    FlagCase{"Unknown", {"-x"}, "", true, 2, "flag provided but not defined: -x"},
                    FlagCase{"UnknownBeforeF", {"-port=1", "-f", "a.yaml"}, "", true, 2,
                             "flag provided but not defined: -port"},
                    FlagCase{"MissingValue", {"-f"}, "", true, 2, "flag needs an argument: -f"}),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST(Flags, UsageNamesTheFlagItsTextAndDefault) {
  EXPECT_EQ(config::Usage("vorlix-api"),
            "Usage of vorlix-api:\n  -f string\n    \tthe config file (default \"etc/vorlix-api.yaml\")\n");
}

}  // namespace
