#include "platform/log/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/json/writer.h"

namespace platform::log {
namespace {

std::mutex g_mu;
Level g_min = Level::kInfo;

const char* LevelName(Level l) {
  switch (l) {
    case Level::kInfo: return "info";
    case Level::kError: return "error";
    case Level::kSevere: return "severe";
  }
  return "info";
}

std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  n += std::snprintf(buf + n, sizeof(buf) - n, ".%03lld", static_cast<long long>(ms));
  char zone[8];
  std::strftime(zone, sizeof(zone), "%z", &tm);  // +0800 -> +08:00
  std::string z(zone);
  if (z.size() == 5) {
    z.insert(3, ":");
  }
  return std::string(buf, n) + z;
}

const char* BaseName(const char* file) {
  // Keep the path from the project root ("internal/logic/x.cpp").
  std::string_view f(file);
  for (std::string_view root : {"/platform/", "/internal/", "/model/", "/transformclient/", "/transform/"}) {
    auto pos = f.rfind(root);
    if (pos != std::string_view::npos) {
      return file + pos + 1;
    }
  }
  return file;
}

}  // namespace

Error Setup(const LogConf& conf) {
  std::lock_guard lock(g_mu);
  g_min = conf.Level == "severe" ? Level::kSevere : conf.Level == "error" ? Level::kError : Level::kInfo;
  return {};
}

void Close() { std::fflush(stdout); }

void Write(Level level, std::string_view content, const char* file, int line, const Context* ctx) {
  if (level < g_min) {
    return;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("@timestamp").String(Timestamp());
  w.Key("caller").String(std::string(BaseName(file)) + ":" + std::to_string(line));
  w.Key("content").String(content);
  w.Key("level").String(LevelName(level));
  if (ctx != nullptr && ctx->HasTrace()) {
    w.Key("span").String(ctx->span_id);
    w.Key("trace").String(ctx->trace_id);
  }
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  std::lock_guard lock(g_mu);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace platform::log
