#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr std::string_view kDefaultConfigFile = "etc/vorlix-api.yaml";

// The outcome of reading the command line.
struct Flags {
  std::string configFile{kDefaultConfigFile};  // -f
  bool exit = false;    // the process ends now with exit_code, after output
  int exit_code = 0;    // 0 after -h, 2 after a bad flag
  std::string output;   // for standard error: usage, and the complaint if any
};

// The usage text for program.
std::string Usage(std::string_view program);

// args excludes the program name. Flags are "-f path", "-f=path" (one or two
// leading dashes); "-h" or "-help" asks for the usage. Parsing stops at the
// first argument that is not a flag, or after "--"; the rest is ignored.
//
//   auto flags = config::ParseFlags({argv + 1, argv + argc}, argv[0]);
Flags ParseFlags(const std::vector<std::string>& args, std::string_view program);

}  // namespace config
