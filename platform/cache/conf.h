#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "platform/conf/rule.h"

namespace platform::cache {

// One Redis node of the "Cache" settings, with the file's keys and rules.
struct NodeConf {
  std::string Host;           // "host:port"
  std::string Type = "node";  // "node" | "cluster"
  std::string Pass;           // AUTH password; empty for none
  bool Tls = false;
  std::int64_t Weight = 100;  // share of the keys when there are several nodes

  static constexpr conf::Rule kConf[] = {
      conf::Required("Host"), conf::Default("Type").Options("node|cluster"), conf::Optional("Pass"),
      conf::Default("Tls"), conf::Default("Weight"),
  };
};
BOOST_DESCRIBE_STRUCT(NodeConf, (), (Host, Type, Pass, Tls, Weight))

using ClusterConf = std::vector<NodeConf>;

}  // namespace platform::cache
