#pragma once

#include <fmt/format.h>

#include <boost/describe.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/conf/rule.h"

namespace platform::log {

enum class Level { kInfo = 0, kError = 1, kSevere = 2 };

// The "Log" settings of the configuration file.
struct LogConf {
  std::string ServiceName;      // written as "service" in every line when set
  std::string Mode = "console";  // console | file | volume
  std::string TimeFormat;       // strftime format of @timestamp; RFC 3339 with milliseconds when empty
  std::string Path = "logs";    // directory of the files (file and volume modes)
  std::string Level = "info";   // info | error | severe: the lowest level written
  bool Compress = false;        // gzip the files of past days
  int KeepDays = 0;             // remove files of past days older than this; 0 keeps all
  int StackCooldownMillis = 100;  // least time between two logged stack traces

  static constexpr conf::Rule kConf[] = {
      conf::Optional("ServiceName"),
      conf::Default("Mode").Options("console|file|volume"),
      conf::Optional("TimeFormat"),
      conf::Default("Path"),
      conf::Default("Level").Options("info|error|severe"),
      conf::Optional("Compress"),
      conf::Optional("KeepDays"),
      conf::Default("StackCooldownMillis"),
  };
};
BOOST_DESCRIBE_STRUCT(LogConf, (), (ServiceName, Mode, TimeFormat, Path, Level, Compress, KeepDays,
                                    StackCooldownMillis))

// Applies the settings. Until then (and after Close) lines go to standard
// output at info level.
//   console: every line on standard output;
//   file:    Path/info.log, Path/error.log, Path/severe.log, one per level;
//   volume:  the same under Path/<ServiceName>/<host name>, so that several
//            instances can share one mounted volume.
// A file is rotated when the local day changes: it is renamed to
// "<name>-YYYY-MM-DD" (the day of its lines), gzipped to "....gz" with
// Compress, and rotated files older than KeepDays days are removed.
Error Setup(const LogConf& conf);
// Flushes and closes the files and finishes pending compression.
void Close();

// Writes text to standard output in one piece, in order with the log lines
// there; queued like info lines (see Flush), unless flush. Everything the
// process writes to standard output goes this way, or it may come out
// ahead of log lines queued before it.
void Print(std::string_view text, bool flush = false);
// Text from outside (request values, error texts quoting them) made safe
// for a line of its own: line breaks, tabs and other control characters
// (C1 and DEL included), U+2028/U+2029 and bytes that are not UTF-8 become
// escapes ("\n", "\x1b", "\u0085", "\xff"), a backslash "\\"; everything
// else is kept as is.
std::string EscapeText(std::string_view text);
// Writes out what is queued for standard output now; otherwise it goes out
// within 100 ms, when enough has gathered, or at exit.
void Flush();

// Every later line has each whole occurrence of text replaced by "******":
// one that no word runs on from (a letter, digit or '_', or a '.' or '-'
// joining one) at an end where the text itself ends in a letter, digit or
// '_', so that no other word is altered. Empty text is ignored. For
// configured secrets (passwords, signing keys).
void AddSecret(std::string_view text);

// True at most once per StackCooldownMillis: whether a stack trace may be
// logged now.
bool StackAllowed();
// Write with the calling thread's stack appended to content, one frame a
// line, with function, file and line where the build's debug information
// has them. The stack is taken now; the line is symbolised and written
// shortly after on a thread of the logger's, so the caller does not wait.
void WriteWithStack(Level level, std::string content, const char* file, int line,
                    const Context* ctx = nullptr);

// Replaces the clock of timestamps and rotation (tests); nullptr restores it.
void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

// One JSON line: @timestamp, level, content, caller ("file:line"), service
// when set, and trace and span when the context carries them.
void Write(Level level, std::string_view content, const char* file, int line,
           const Context* ctx = nullptr);

}  // namespace platform::log

// fmt-style logging with the caller's file and line.
#define VX_LOG_INFO(...) \
  ::platform::log::Write(::platform::log::Level::kInfo, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__)
#define VX_LOG_ERROR(...) \
  ::platform::log::Write(::platform::log::Level::kError, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__)
#define VX_LOG_SEVERE(...) \
  ::platform::log::Write(::platform::log::Level::kSevere, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__)
#define VX_LOG_INFO_CTX(ctx, ...)                                                                     \
  ::platform::log::Write(::platform::log::Level::kInfo, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__, \
                         &(ctx))
#define VX_LOG_ERROR_CTX(ctx, ...)                                                                     \
  ::platform::log::Write(::platform::log::Level::kError, ::fmt::format(__VA_ARGS__), __FILE__, __LINE__, \
                         &(ctx))
