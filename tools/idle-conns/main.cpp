// idle-conns: holds many idle keep-alive connections to an HTTP server and
// checks that the server keeps them all and still serves new ones.
//
// Usage:
//   idle-conns --port P [--host 127.0.0.1] [--count N] [--hold SECONDS]
//              [--method OPTIONS] [--path /api/user/info] [--header "K: V"]...
//              [--pid SERVER_PID]
//
// Opens N connections, sends one request on each and reads its reply, then
// holds them idle for --hold seconds (keep it under the server's idle
// timeout). Along the way: a fresh connection's request must be answered;
// after the hold every connection must still be open and must answer a
// second request. With --pid the server's VmRSS is printed before, with the
// connections held, and at the end, and its VmHWM at the end. One
// "key value..." line per figure; exit status 1 if any check fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/idle-conns/idle_conns.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: idle-conns --port P [--host H] [--count N] [--hold S] [--method M] [--path P] "
               "[--header 'K: V']... [--pid PID]\n");
}

bool Good(int status) { return status >= 200 && status < 300; }

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  int count = 10000;
  int hold = 20;
  int pid = 0;
  std::string method = "OPTIONS";
  std::string path = "/api/user/info";
  std::vector<std::string> headers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--host") {
      host = v;
    } else if (a == "--port") {
      port = std::atoi(v.c_str());
    } else if (a == "--count") {
      count = std::atoi(v.c_str());
    } else if (a == "--hold") {
      hold = std::atoi(v.c_str());
    } else if (a == "--method") {
      method = v;
    } else if (a == "--path") {
      path = v;
    } else if (a == "--header") {
      headers.push_back(v);
    } else if (a == "--pid") {
      pid = std::atoi(v.c_str());
    } else {
      Usage();
      return 2;
    }
  }
  if (port <= 0 || count <= 0) {
    Usage();
    return 2;
  }

  std::uint64_t limit = idleconns::RaiseFdLimit(static_cast<std::uint64_t>(count) + 64);
  if (limit < static_cast<std::uint64_t>(count) + 16) {
    std::fprintf(stderr, "open-file limit %llu is too low for %d connections\n",
                 static_cast<unsigned long long>(limit), count);
    return 1;
  }
  auto addr = idleconns::Loopback(host, port);
  std::string request = idleconns::Request(method, path, host + ":" + std::to_string(port), headers);
  bool all_good = true;
  auto rss = [&](const char* when) {
    if (pid > 0) {
      std::printf("server_rss_kb %s %ld\n", when, idleconns::StatusKb(pid, "VmRSS"));
    }
  };

  rss("before");
  const size_t server_sockets = pid > 0 ? idleconns::OpenSockets(pid) : 0;
  std::vector<idleconns::Conn> conns(static_cast<size_t>(count));
  auto t0 = std::chrono::steady_clock::now();
  int replies = idleconns::Exchange(conns, addr, request, 256, std::chrono::seconds(120));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  int good = 0;
  for (const auto& c : conns) {
    good += c.done && !c.failed && Good(c.status) ? 1 : 0;
  }
  int held = idleconns::CountOpen(conns);
  std::printf("opened %d/%d replies %d good %d in %lld ms\n", held, count, replies, good,
              static_cast<long long>(took.count()));
  all_good = all_good && held == count && good == count;

  std::vector<idleconns::Conn> fresh(1);
  idleconns::Exchange(fresh, addr, request, 1, std::chrono::seconds(10));
  std::printf("fresh_request_status %d\n", fresh[0].status);
  all_good = all_good && Good(fresh[0].status);
  idleconns::CloseConn(fresh[0]);

  rss("held");
  std::fflush(stdout);
  // Held idle for --hold seconds: that is what is checked.
  std::this_thread::sleep_for(std::chrono::seconds(hold));
  held = idleconns::CountOpen(conns);
  std::printf("still_open %d/%d after %d s\n", held, count, hold);
  all_good = all_good && held == count;
  rss("held_after");

  fresh.assign(1, {});
  idleconns::Exchange(fresh, addr, request, 1, std::chrono::seconds(10));
  std::printf("fresh_request_status %d\n", fresh[0].status);
  all_good = all_good && Good(fresh[0].status);
  idleconns::CloseConn(fresh[0]);

  idleconns::Exchange(conns, addr, request, 1024, std::chrono::seconds(120));
  good = 0;
  for (const auto& c : conns) {
    good += c.done && !c.failed && Good(c.status) ? 1 : 0;
  }
  std::printf("served_again %d/%d\n", good, count);
  all_good = all_good && good == count;

  for (auto& c : conns) {
    idleconns::CloseConn(c);
  }
  if (pid > 0) {
    // Measured once the server has closed its ends of them too.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         idleconns::OpenSockets(pid) > server_sockets && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rss("closed");
    std::printf("server_hwm_kb %ld\n", idleconns::StatusKb(pid, "VmHWM"));
  }
  std::printf("result %s\n", all_good ? "ok" : "FAILED");
  return all_good ? 0 : 1;
}
