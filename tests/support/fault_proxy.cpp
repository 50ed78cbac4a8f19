#include "tests/support/fault_proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <list>
#include <thread>

namespace testsupport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One client connection and its upstream connection, with a pump for each
// direction. Touched only on the proxy's own thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::io_context& io, tcp::socket client, const std::atomic<long long>& delay_ms,
          const std::atomic<bool>& stalled)
      : client_(std::move(client)),
        upstream_(io),
        up_timer_(io),
        down_timer_(io),
        delay_ms_(delay_ms),
        stalled_(stalled) {}

  void Start(const tcp::endpoint& upstream) {
    upstream_.async_connect(upstream, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) {
        self->Close();  // upstream refused: so does the proxy
        return;
      }
      self->Pump(self->client_, self->upstream_, self->up_buf_, self->up_timer_);
      self->Pump(self->upstream_, self->client_, self->down_buf_, self->down_timer_);
    });
  }

  void Close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    boost::system::error_code ec;
    up_timer_.cancel();
    down_timer_.cancel();
    client_.shutdown(tcp::socket::shutdown_both, ec);
    client_.close(ec);
    upstream_.shutdown(tcp::socket::shutdown_both, ec);
    upstream_.close(ec);
  }

  bool Closed() const { return closed_; }

  // Sends on the chunks held by a stall (or a delay) now.
  void Release() {
    up_timer_.cancel();
    down_timer_.cancel();
  }

 private:
  using Buffer = std::array<char, 16384>;

  // Reads a chunk, holds it for the delay in force when it arrived, writes
  // it whole, and only then reads the next: order is kept.
  void Pump(tcp::socket& from, tcp::socket& to, Buffer& buf, asio::steady_timer& timer) {
    from.async_read_some(asio::buffer(buf), [self = shared_from_this(), &from, &to, &buf, &timer](
                                                const boost::system::error_code& ec, size_t n) {
      if (ec || self->closed_) {
        self->Close();
        return;
      }
      auto forward = [self, &from, &to, &buf, &timer, n] {
        asio::async_write(to, asio::buffer(buf.data(), n),
                          [self, &from, &to, &buf, &timer](const boost::system::error_code& wec, size_t) {
                            if (wec || self->closed_) {
                              self->Close();
                              return;
                            }
                            self->Pump(from, to, buf, timer);
                          });
      };
      long long delay = self->delay_ms_.load();
      if (delay <= 0 && !self->stalled_.load()) {
        forward();
        return;
      }
      // Held until the delay ends, or until Release (or Close) cancels it.
      if (self->stalled_.load()) {
        timer.expires_at(asio::steady_timer::time_point::max());
      } else {
        timer.expires_after(std::chrono::milliseconds(delay));
      }
      timer.async_wait([self, forward](const boost::system::error_code&) {
        if (self->closed_) {
          return;
        }
        forward();
      });
    });
  }

  tcp::socket client_;
  tcp::socket upstream_;
  asio::steady_timer up_timer_;
  asio::steady_timer down_timer_;
  Buffer up_buf_{};
  Buffer down_buf_{};
  const std::atomic<long long>& delay_ms_;
  const std::atomic<bool>& stalled_;
  bool closed_ = false;
};

}  // namespace

struct FaultProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint upstream;
  int port = 0;
  std::atomic<long long> delay_ms{0};
  std::atomic<long long> accepted{0};
  std::atomic<bool> stalled{false};
  bool down = false;  // proxy thread only
  std::list<std::weak_ptr<Session>> sessions;  // proxy thread only
  std::thread thread;

  // Runs fn on the proxy's thread and waits for it.
  template <class F>
  void OnThread(F fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // The listener stays open for the proxy's life: were it closed, a client
  // dialling the port could be given that very port as its own and connect
  // to itself, and the port would be lost.
  void Listen() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    boost::system::error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (!ec) {
      acceptor.bind(ep, ec);
    }
    if (!ec) {
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      ADD_FAILURE() << "fault proxy cannot listen: " << ec.message();
      return;
    }
    port = acceptor.local_endpoint().port();
    Accept();
  }

  void Accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket s) {
      if (ec) {
        return;  // closed by Down (or the destructor)
      }
      ++accepted;
      if (down) {
        // Reset at once, as a port without a server would.
        boost::system::error_code ignored;
        s.set_option(asio::socket_base::linger(true, 0), ignored);
        s.close(ignored);
        Accept();
        return;
      }
      auto session = std::make_shared<Session>(io, std::move(s), delay_ms, stalled);
      sessions.remove_if([](const std::weak_ptr<Session>& w) { return w.expired(); });
      sessions.push_back(session);
      session->Start(upstream);
      Accept();
    });
  }

  void ReleaseSessions() {
    for (auto& w : sessions) {
      if (auto s = w.lock()) {
        s->Release();
      }
    }
  }

  void CloseSessions() {
    for (auto& w : sessions) {
      if (auto s = w.lock()) {
        s->Close();
      }
    }
    sessions.clear();
  }
};

FaultProxy::FaultProxy(std::string upstream_host, int upstream_port) : impl_(std::make_unique<Impl>()) {
  impl_->upstream = tcp::endpoint(asio::ip::make_address(upstream_host), static_cast<unsigned short>(upstream_port));
  impl_->Listen();
  impl_->thread = std::thread([this] {
    auto guard = asio::make_work_guard(impl_->io);
    impl_->io.run();
  });
}

FaultProxy::~FaultProxy() {
  impl_->OnThread([this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    impl_->CloseSessions();
  });
  impl_->io.stop();
  impl_->thread.join();
}

int FaultProxy::Port() const { return impl_->port; }

std::string FaultProxy::Addr() const { return "127.0.0.1:" + std::to_string(impl_->port); }

long long FaultProxy::Accepted() const { return impl_->accepted.load(); }

void FaultProxy::Pass() {
  impl_->OnThread([this] {
    impl_->delay_ms = 0;
    impl_->down = false;
    impl_->stalled = false;
    impl_->ReleaseSessions();
  });
}

void FaultProxy::Down() {
  impl_->OnThread([this] {
    impl_->down = true;
    impl_->CloseSessions();
  });
}

void FaultProxy::Slow(std::chrono::milliseconds delay) {
  impl_->OnThread([this, delay] {
    impl_->delay_ms = delay.count();
    impl_->down = false;
    if (impl_->stalled.exchange(false)) {
      impl_->ReleaseSessions();
    }
  });
}

void FaultProxy::Stall() {
  impl_->OnThread([this] {
    impl_->stalled = true;
    impl_->down = false;
  });
}

}  // namespace testsupport
