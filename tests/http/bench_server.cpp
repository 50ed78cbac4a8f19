// The service's HTTP layer as start-up wires it (CORS middleware, pre-flight
// routes, static routes over a directory) without the databases, for
// scripts/bench when the whole service is not wanted.
//   http_bench_server <port> <asserts dir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/handler/cors.h"
#include "platform/http/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <asserts dir>\n", argv[0]);
    return 2;
  }
  platform::http::ServerConf conf;
  conf.Host = "127.0.0.1";
  conf.Port = std::atoi(argv[1]);
  if (const char* t = std::getenv("VX_BENCH_IO_THREADS")) {
    conf.IoThreads = std::atoi(t);
  }
  platform::http::Server server(conf);
  server.Use(handler::CorsMiddleware());
  server.AddRoutes(handler::CorsCheck());
  server.AddRoutes(handler::Static("/asserts/", handler::LocalFile(argv[2], false)));
  std::printf("Starting server at %s:%d...\n", conf.Host.c_str(), conf.Port);
  std::fflush(stdout);
  if (auto err = server.Start()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
