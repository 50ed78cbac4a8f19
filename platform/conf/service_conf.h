#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/conf/rule.h"
#include "platform/log/log.h"

namespace platform::conf {

// The metrics listener; it runs only when Host is set.
struct PrometheusConf {
  std::string Host;
  int Port = 9101;
  std::string Path = "/metrics";

  static constexpr Rule kConf[] = {Optional("Host"), Default("Port").Range(1, 65535), Default("Path")};
};
BOOST_DESCRIBE_STRUCT(PrometheusConf, (), (Host, Port, Path))

// Request-signature settings: the key is accepted and its content not read,
// since no route verifies signatures.
struct SignatureConf {};
BOOST_DESCRIBE_STRUCT(SignatureConf, (), ())

// The HTTP service's own settings; their keys stand at the top level of the
// configuration file of any service that embeds them (as a described base).
struct ServiceConf {
  std::string Name;
  log::LogConf Log;
  std::string Mode = "pro";  // dev | test | rt | pre | pro; shedding only in pro
  std::string MetricsUrl;
  PrometheusConf Prometheus;
  std::string Host = "0.0.0.0";
  int Port = 0;  // 1-65535: a wider value would be cut to 16 bits when bound
  std::string CertFile;  // with KeyFile: serve over TLS
  std::string KeyFile;
  bool Verbose = false;              // detailed access log
  std::int64_t MaxConns = 10000;     // requests in flight; 503 beyond
  std::int64_t MaxBytes = 1048576;   // largest request body; 413 beyond
  std::int64_t Timeout = 3000;       // per request, milliseconds; 503 beyond
  std::int64_t CpuThreshold = 900;   // thousandths of CPU load; 0 = no shedding
  std::int64_t MaxWorkers = 1024;    // threads running route work at most
  SignatureConf Signature;

  static constexpr Rule kConf[] = {
      Required("Name"),
      Default("Log"),
      Default("Mode").Options("dev|test|rt|pre|pro"),
      Optional("MetricsUrl"),
      Optional("Prometheus"),
      Default("Host"),
      Required("Port").Range(1, 65535),
      Optional("CertFile"),
      Optional("KeyFile"),
      Optional("Verbose"),
      Default("MaxConns"),
      Default("MaxBytes").Range(0, 33554432),
      Default("Timeout"),
      Default("CpuThreshold").Range(0, 1000),
      Default("MaxWorkers").Range(1, 65536),
      Optional("Signature"),
  };

  // The log settings as applied: ServiceName falls back to Name.
  log::LogConf EffectiveLog() const;
  // Applies the settings that act process-wide (the logger).
  Error SetUp() const;
  // SetUp, or the error on standard error and exit status 1.
  void MustSetUp() const;
};
BOOST_DESCRIBE_STRUCT(ServiceConf, (), (Name, Log, Mode, MetricsUrl, Prometheus, Host, Port, CertFile, KeyFile,
                                        Verbose, MaxConns, MaxBytes, Timeout, CpuThreshold, MaxWorkers,
                                        Signature))

}  // namespace platform::conf
