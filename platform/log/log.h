#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace platform::log {

enum class Level { kInfo = 0, kError = 1, kSevere = 2 };

// The "Log" settings of the configuration file.
struct LogConf {
  std::string ServiceName;
  std::string Mode = "console";  // console | file | volume
  std::string TimeFormat;
  std::string Path = "logs";
  std::string Level = "info";  // info | error | severe
  bool Compress = false;
  int KeepDays = 0;
  int StackCooldownMillis = 100;
};

// Applies the settings; safe to call once before serving. Until then lines go
// to the console at info level.
Error Setup(const LogConf& conf);
// Flushes and closes files (after the server stops).
void Close();

// One JSON line: @timestamp, level, content, caller ("file:line"), and trace
// and span when the context carries them.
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
