/*
 * Turns the command line into a Flags value without printing or exiting: the caller acts on exit,
 * exit_code and output. Arguments are read left to right, and a bad one returns at once with the
 * complaint followed by the usage text.
 */
#include "internal/config/flags.h"

namespace config {
namespace {

Flags Failed(std::string complaint, std::string_view program) {
  Flags f;
  f.exit = true;
  f.exit_code = 2;
  f.output = std::move(complaint) + "\n" + Usage(program);
  return f;
}

}  // namespace

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) + ":\n  -f string\n    \tthe config file (default \"" +
         std::string(kDefaultConfigFile) + "\")\n";
}

Flags ParseFlags(const std::vector<std::string>& args, std::string_view program) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be a flag and also ends the parsing.
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the first non-flag ends the flags
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty()) {
      if (arg.size() == 2) {
        break;  // "--"
      }
      return Failed("bad flag syntax: " + std::string(arg), program);
    }
    // Catches "---f" and "-=x", whose names start with a dash or an equals sign once the leading
    // dashes are gone.
    if (name[0] == '-' || name[0] == '=') {
      return Failed("bad flag syntax: " + std::string(arg), program);
    }
    std::string_view value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      flags.exit = true;
      flags.exit_code = 0;
      flags.output = Usage(program);
      return flags;
    }
    if (name != "f") {
      return Failed("flag provided but not defined: -" + std::string(name), program);
    }
    // "-f=" counts as having a value, the empty string, and so does not consume the next argument.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return Failed("flag needs an argument: -f", program);
      }
      // The next argument is taken whatever it looks like: "-f -h" sets the path to "-h".
      value = args[++i];
    }
    // A repeated -f overwrites the earlier one, so the last path wins.
    flags.configFile = std::string(value);
  }
  return flags;
}

}  // namespace config
