#pragma once

// The writing side of a connection; included only by the units that
// instantiate it for one stream kind.
#include <boost/asio/write.hpp>

#include <array>

#include "platform/http/session.h"

namespace platform::http {

template <class S>
void Session<S>::Write(ResponseWriter& w) {
  const bool keep = keep_alive_ && !srv_->stopping.load();
  if constexpr (!kTls) {
    // A reply that goes at once is serialised into the thread's own
    // buffer, whose room the next reply reuses; only the rest of one that
    // does not is moved out to wait for the socket.
    thread_local Outgoing now;
    now.head.clear();
    now.body.clear();
    now.file = FileBody{};
    SerializeReply(w, keep, version_ == 10, now);
    const Sent sent = WriteNow(now);
    if (sent == Sent::kPart) {
      SendRest(std::make_shared<Outgoing>(std::move(now)), keep);
      return;
    }
    std::string().swap(now.body);
    now.file = FileBody{};
    if (sent == Sent::kAll) {
      AfterWrite(keep);
    }
    return;
  }
  auto out = std::make_shared<Outgoing>();
  SerializeReply(w, keep, version_ == 10, *out);
  SendRest(std::move(out), keep);
}

template <class S>
typename Session<S>::Sent Session<S>::WriteNow(Outgoing& out) {
  std::array<asio::const_buffer, 2> bufs{asio::buffer(out.head), asio::buffer(out.body)};
  boost::system::error_code ec;
  auto& sock = Lowest().socket();
  if (!sock.non_blocking()) {
    sock.non_blocking(true, ec);
  }
  size_t sent = ec ? 0 : sock.write_some(bufs, ec);
  if (ec && ec != asio::error::would_block) {
    Close();
    return Sent::kFailed;
  }
  if (sent == out.head.size() + out.body.size() && out.file.length == 0) {
    return Sent::kAll;
  }
  if (sent < out.head.size()) {
    out.head.erase(0, sent);
  } else {
    out.body.erase(0, sent - out.head.size());
    out.head.clear();
  }
  return Sent::kPart;
}

template <class S>
void Session<S>::WriteContinue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->Guarded([&] { self->ReadBody(); });
                    });
}

template <class S>
void Session<S>::SendRest(std::shared_ptr<Outgoing> out, bool keep) {
  if (out->head.empty() && out->body.empty()) {
    if (out->file.length == 0) {
      AfterWrite(keep);
      return;
    }
    if (!NextFilePiece(*out)) {
      Close();
      return;
    }
  }
  auto sent = [self = this->shared_from_this(), out, keep](beast::error_code ec, size_t) {
    if (ec) {
      self->Close();
      return;
    }
    out->head.clear();
    out->body.clear();
    self->SendRest(out, keep);
  };
  Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
  if (out->head.empty()) {
    // Never an empty buffer first: the TLS stream writes only the first
    // buffer when the next is large, and the write would end having sent nothing.
    asio::async_write(stream_, asio::buffer(out->body), std::move(sent));
  } else {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(out->head), asio::buffer(out->body)};
    asio::async_write(stream_, bufs, std::move(sent));
  }
}

template <class S>
void Session<S>::AfterWrite(bool keep) {
  if (!keep) {
    Finish();
    return;
  }
  ReadHeader();
}

template <class S>
void Session<S>::Finish() {
  if constexpr (kTls) {
    Lowest().expires_after(milliseconds(srv_->conf.WriteTimeout));
    StreamKind<S>::Shutdown(stream_, [self = this->shared_from_this()](beast::error_code) { self->Close(); });
  } else {
    Close();
  }
}

}  // namespace platform::http
