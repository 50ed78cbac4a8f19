// The listening socket: binding, the accept loop, and the connection limit.
#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/http/server_impl.h"
#include "platform/log/log.h"

namespace platform::http {

using std::chrono::milliseconds;

platform::Error Server::Impl::Listen() {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(conf.Host.empty() ? "0.0.0.0" : conf.Host, ec);
  if (ec) {
    return platform::Error("listen " + conf.Host + ":" + std::to_string(conf.Port) + ": " + ec.message());
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(conf.Port));
  acceptor.emplace(*iocs[0]);
  acceptor->open(ep.protocol(), ec);
  if (!ec) {
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    acceptor->bind(ep, ec);
  }
  if (!ec) {
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return platform::Error("listen tcp " + conf.Host + ":" + std::to_string(conf.Port) + ": " + ec.message());
  }
  port = acceptor->local_endpoint().port();
  return {};
}

void Server::Impl::Accept() {
  auto& ctx = *iocs[next_ioc];
  next_ioc = (next_ioc + 1) % iocs.size();
  auto socket = std::make_shared<Socket>(ctx.get_executor());
  acceptor->async_accept(*socket, [this, socket](boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
      return;
    }
    // Nothing may end the accept loop: whatever fails here, the next
    // accept is armed, after a pause when the process is short of something.
    milliseconds pause{0};
    try {
      if (ec) {
        if (auto n = accept_log.Hit()) {
          VX_LOG_ERROR("accept: {} ({} in the last second)", ec.message(), *n);
        }
        if (IsResourceExhausted(ec)) {
          // Accepting again at once would only fail again; idle
          // connections give their descriptors back meanwhile.
          pause = accept_backoff.Next();
          CloseOldestIdle();
        }
      } else if (!stopping.load()) {
        accept_backoff.Reset();
        Admit(std::move(*socket));
      }
    } catch (const std::exception& e) {
      VX_LOG_ERROR("accept: {}", e.what());
      pause = std::max(pause, accept_backoff.Next());
    }
    if (stopping.load()) {
      return;
    }
    if (pause.count() == 0) {
      Accept();
      return;
    }
    accept_timer->expires_after(pause);
    accept_timer->async_wait([this](boost::system::error_code tec) {
      if (!tec && !stopping.load()) {
        Accept();
      }
    });
  });
}

void Server::Impl::Admit(Socket socket) {
  size_t open = 0;
  {
    std::lock_guard lk(sessions_mu);
    open = sessions.size();
  }
  if (open >= max_sessions && CloseOldestIdle() == 0) {
    // Every connection is busy: this one is refused rather than left to
    // wait in the backlog.
    if (auto n = full_log.Hit()) {
      VX_LOG_ERROR("connections at the limit of {}, none idle: {} refused in the last second", max_sessions, *n);
    }
    boost::system::error_code ec;
    socket.close(ec);
    return;
  }
  boost::system::error_code nec;
  socket.set_option(tcp::no_delay(true), nec);
  if (tls) {
    StartTlsSession(this, std::move(socket), *tls);
  } else {
    StartPlainSession(this, std::move(socket));
  }
}

// Closes the oldest idle connections, a 64th of those open (at least one),
// so that one scan makes room for a burst of new ones. Returns how many it
// asked to close.
size_t Server::Impl::CloseOldestIdle() {
  std::vector<std::pair<std::int64_t, std::shared_ptr<SessionBase>>> idle;
  {
    std::lock_guard lk(sessions_mu);
    std::vector<std::pair<std::int64_t, SessionBase*>> found;
    for (auto& [p, weak] : sessions) {
      if (auto since = p->idle_since.load(std::memory_order_relaxed); since != 0) {
        found.emplace_back(since, p);
      }
    }
    const size_t want = std::min(found.size(), std::max<size_t>(1, sessions.size() / 64));
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(want), found.end());
    for (size_t i = 0; i < want; ++i) {
      // Not picked again while its close is on the way.
      found[i].second->idle_since.store(0, std::memory_order_relaxed);
      if (auto s = sessions[found[i].second].lock()) {
        idle.emplace_back(found[i].first, std::move(s));
      }
    }
  }
  // Released outside the lock: a session's destructor takes it.
  for (auto& [since, s] : idle) {
    s->CloseIfIdle();
  }
  return idle.size();
}

// Asks every connection to close once idle. The sessions are taken out
// under the lock and dropped after it: the last reference may be one of
// these, and a session's destructor takes the same lock.
void Server::Impl::CloseIdleSessions() {
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lk(sessions_mu);
    live.reserve(sessions.size());
    for (auto& [p, weak] : sessions) {
      if (auto s = weak.lock()) {
        live.push_back(std::move(s));
      }
    }
  }
  for (auto& s : live) {
    s->CloseIfIdle();
  }
}

}  // namespace platform::http
