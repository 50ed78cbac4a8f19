#pragma once

#include <chrono>
#include <memory>
#include <string>

// A TCP forwarder on a free loopback port, for fault tests: a client of the
// proxy talks to the upstream server as usual until the test makes the way
// between them fail.
//
//   testsupport::FaultProxy proxy("127.0.0.1", mysql_port);
//   ... point the client at proxy.Addr() ...
//   proxy.Down();                                   // as if the server stopped
//   proxy.Slow(std::chrono::milliseconds(1500));    // every chunk held 1.5 s
//   proxy.Stall();                                  // as if the server froze
//   proxy.Pass();                                   // back to normal
//
// Each mode change has taken effect when the call returns.
namespace testsupport {

class FaultProxy {
 public:
  FaultProxy(std::string upstream_host, int upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int Port() const;
  // "127.0.0.1:<port>"
  std::string Addr() const;

  // Bytes go through at once.
  void Pass();
  // Every open connection is closed, and new ones are reset as soon as
  // they are accepted: what a client sees of a stopped server.
  void Down();
  // Each chunk of bytes, in either direction, is held this long before it
  // is passed on (new connections are accepted).
  void Slow(std::chrono::milliseconds delay);
  // Connections are accepted (and the upstream dialled), but no byte goes
  // through either way: what a client sees of a server that hangs, before
  // or after its greeting. Held bytes go on when the mode changes again, as
  // a frozen server's would when it resumes.
  void Stall();

  // Connections accepted so far.
  long long Accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
