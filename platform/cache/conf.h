#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/record.h"

namespace platform::cache {

// One Redis node of the "Cache" settings.
struct NodeConf {
  std::string Host;           // "host:port"
  std::string Type = "node";  // "node" | "cluster"
  std::string Pass;           // AUTH password; empty for none
  bool Tls = false;
  std::int64_t Weight = 100;  // share of the keys when there are several nodes

  static constexpr std::array kFields = {
      platform::FieldSpec{"Host"}, platform::FieldSpec{"Type", true}, platform::FieldSpec{"Pass", true},
      platform::FieldSpec{"Tls", true}, platform::FieldSpec{"Weight", true}};
};
BOOST_DESCRIBE_STRUCT(NodeConf, (), (Host, Type, Pass, Tls, Weight))

using ClusterConf = std::vector<NodeConf>;

}  // namespace platform::cache
