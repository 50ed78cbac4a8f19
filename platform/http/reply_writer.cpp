/*
 * Turns a ResponseWriter into the parts of a reply. SerializeReply builds the status line and
 * headers in out.head and moves the body, and a file if one is set, into out. NextFilePiece then
 * loads the file into out.body one piece per call, advancing the offset and shrinking the length.
 * Content-Length is fixed before the first piece is read, so a file that ends early cannot be
 * mended later and is reported as a failure.
 */
#include "platform/http/reply_writer.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/http/file_server.h"
#include "platform/log/log.h"

namespace platform::http {

namespace {

namespace beast = boost::beast;

// The Date header, formatted once per second per thread.
const std::string& DateHeader() {
  // Per thread, so no lock is needed. The returned reference stays valid, but its text changes
  // when the same thread calls in a later second.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    struct tm tm {};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  // A line break in a value would end the header early: sent as a space.
  const size_t at = head.size();
  head += value;
  if (value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos) {
    // Starts at the value, since the earlier lines of head hold real line breaks. "a\r\nb" goes
    // out with two spaces between a and b.
    for (size_t i = at; i < head.size(); ++i) {
      if (head[i] == '\r' || head[i] == '\n') {
        head[i] = ' ';
      }
    }
  }
  head += "\r\n";
}

void AppendStatusLine(std::string& head, int status, bool http10) {
  head += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  // The modulus keeps each part below a single decimal digit: 404 gives 4, 0 and 4, and 7 gives
  // 007.
  const unsigned code = static_cast<unsigned>(status) % 1000;
  head += static_cast<char>('0' + code / 100);
  head += static_cast<char>('0' + code / 10 % 10);
  head += static_cast<char>('0' + code % 10);
  head += ' ';
  head += beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  head += "\r\n";
}

}  // namespace

void SerializeReply(ResponseWriter& w, bool keep, bool http10, Outgoing& out) {
  const int status = w.Status();
  // HTTP allows no body with these statuses: what the handler wrote stays in w, and no
  // Content-Length is sent.
  const bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
  std::string& head = out.head;
  // The head is appended to, not cleared, so out must come in with an empty one.
  head.reserve(512);
  AppendStatusLine(head, status, http10);
  bool has_date = false;
  bool has_type = false;
  for (const auto& [k, v] : w.SentHeaders().fields()) {
    // Length and connection are the server's: from the body and keep-alive.
    if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Connection")) {
      continue;
    }
    has_date = has_date || beast::iequals(k, "Date");
    has_type = has_type || beast::iequals(k, "Content-Type");
    AppendField(head, k, v);
  }
  if (!has_date) {
    AppendField(head, "Date", DateHeader());
  }
  if (!no_body) {
    out.body = std::move(w.MutableBody());
    if (w.MutableFileBody().file) {
      out.file = std::move(w.MutableFileBody());
    }
    // Judged from the bytes in memory, so a reply with only a file has no Content-Type unless the
    // handler set one.
    if (!has_type && !out.body.empty()) {
      AppendField(head, "Content-Type", DetectContentType(out.body));
    }
    // A 64-bit number has at most 20 digits, so to_chars cannot run out of room. A body of 100
    // bytes and a file part of 5000 give 5100.
    char len[24];
    auto r = std::to_chars(len, len + sizeof(len), out.body.size() + static_cast<std::uint64_t>(out.file.length));
    AppendField(head, "Content-Length", std::string_view(len, static_cast<size_t>(r.ptr - len)));
  }
  // Only a departure from the version's default is stated: HTTP/1.1 stays open unless told
  // otherwise, HTTP/1.0 closes.
  if (!http10 && !keep) {
    AppendField(head, "Connection", "close");
  } else if (http10 && keep) {
    AppendField(head, "Connection", "keep-alive");
  }
  head += "\r\n";
}

bool NextFilePiece(Outgoing& out) {
  auto piece = out.file.file->ReadAt(out.file.offset, std::min(out.file.length, kFileChunk));
  // An empty piece counts as a failure, so call this only while out.file.length is above 0.
  if (!piece || piece->empty()) {
    VX_LOG_ERROR("[HTTP] file body ends {} bytes short: {}", out.file.length,
                 piece ? std::string("file shrank") : piece.error().message());
    return false;
  }
  out.file.offset += static_cast<std::int64_t>(piece->size());
  out.file.length -= static_cast<std::int64_t>(piece->size());
  // Replaces the previous piece, which must have been sent by now.
  out.body = std::move(*piece);
  return true;
}

}  // namespace platform::http
