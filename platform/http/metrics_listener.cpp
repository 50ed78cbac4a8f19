// The metrics listener: a small server of its own, without breakers,
// shedding and statistics, answering the Prometheus text.
#include "platform/http/server_impl.h"

namespace platform::http {

platform::Error Server::Impl::StartMetrics() {
  // An empty Prometheus host means no listener and counts as success. The internal flag marks a
  // server made here, which gets no metrics listener of its own.
  if (internal || conf.Prometheus.Host.empty()) {
    return {};
  }
  ServerConf mc;
  mc.Host = conf.Prometheus.Host;
  mc.Port = conf.Prometheus.Port;
  mc.MaxConns = 64;
  mc.IoThreads = 1;
  mc.Workers = 2;
  mc.Mode = "dev";
  mc.CpuThreshold = 0;
  mc.StatInterval = 0;
  metrics_server = std::make_unique<Server>(std::move(mc));
  metrics_server->impl_->internal = true;
  std::string path = conf.Prometheus.Path.empty() ? "/metrics" : conf.Prometheus.Path;
  // Capturing this makes the handler read the outer server's counters, not those of the small
  // server that runs it.
  metrics_server->AddRoute(Route{"GET", path, [this](ResponseWriter& w, Request&) {
                                   std::string text = metrics.Text(in_flight.load());
                                   // Text ends with a line break, so the extra text starts on its
                                   // own line.
                                   if (conf.ExtraMetrics) {
                                     text += conf.ExtraMetrics();
                                   }
                                   w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
                                   w.WriteHeader(200);
                                   w.Write(text);
                                 }});
  // Dropped on failure, so only a successful start leaves metrics_server set.
  if (auto err = metrics_server->StartAsync()) {
    metrics_server.reset();
    return err;
  }
  return {};
}

}  // namespace platform::http
