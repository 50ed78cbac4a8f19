/*
 * Builds the access line of a request and writes it to the log at a level chosen by status.
 * LogRequest optionally writes a detailed line first, then goes through LogLine, which has
 * AccessText format the text and passes the result straight to the logger. The text lives in a
 * per-thread buffer, so it must be used before the same thread formats another line.
 */
#include "platform/http/access_log.h"

#include <chrono>

#include "platform/http/redact.h"
#include "platform/log/log.h"

namespace platform::http {

void LogLine(int status, const std::string& method, const std::string& target, const std::string& remote,
             std::string_view agent, const Context& ctx, Context::Clock::time_point start) {
  const std::string_view text = AccessText(status, method, target, remote, agent, Context::Clock::now() - start);
  if (status >= 500) {
    log::Write(log::Level::kError, text, __FILE__, __LINE__, &ctx);
  } else {
    log::Write(log::Level::kInfo, text, __FILE__, __LINE__, &ctx);
  }
}

void LogRequest(const ResponseWriter& w, const Request& r, Context::Clock::time_point start, bool verbose) {
  int status = w.Status();
  if (verbose) {
    VX_LOG_INFO_CTX(r.ctx, "[HTTP] {} - {} {} - {} - request headers: {}- request body: {} bytes - "
                    "reply headers: {}- reply body: {} bytes",
                    status, r.method, r.target, r.remote_addr, HeaderText(r.headers), r.body.size(),
                    HeaderText(w.SentHeaders()), w.BodyBytes());
  }
  LogLine(status, r.method, r.target, r.remote_addr, r.Header("User-Agent"), r.ctx, start);
}

std::string_view AccessText(int status, std::string_view method, std::string_view target, std::string_view remote,
                            std::string_view agent, Context::Clock::duration took) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  // Clearing keeps the capacity, so later lines on this thread seldom allocate.
  thread_local std::string text;
  text.clear();
  auto number = [](long long v) {
    const fmt::format_int digits(v);
    text.append(digits.data(), digits.size());
  };
  text += "[HTTP] ";
  number(status);
  text += " - ";
  text += method;
  text += ' ';
  text += target;
  text += " - ";
  text += remote;
  text += " - ";
  text += agent;
  text += " - ";
  // Milliseconds to one place, rounded as "{:.1f}" rounds the quotient:
  // by whole tenths, unless the microseconds end in 50, where the double's
  // own rounding decides.
  if (us >= 0 && us < (1LL << 50) && us % 100 != 50) {
    // 1260 us gives 1310 / 100 = 13 tenths, written as "1.3".
    const long long tenths = (us + 50) / 100;
    number(tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  } else {
    // 150 us lands here: 0.15 as a double lies just below the tie and prints "0.1", where the
    // whole-tenths path would give "0.2".
    text += fmt::format("{:.1f}", static_cast<double>(us) / 1000.0);
  }
  text += "ms";
  return text;
}

}  // namespace platform::http
