#include "internal/config/config.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/conf/load.h"
#include "platform/log/log.h"

namespace config {

platform::Result<Config> Load(const std::string& path) { return platform::conf::Load<Config>(path); }

std::string DataSourcePassword(const std::string& dsn) {
  // [user[:password]@][protocol[(address)]]/dbname: the credentials end at
  // the last '@' before the last '/'.
  size_t slash = dsn.rfind('/');
  size_t at = dsn.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos) {
    return "";
  }
  size_t colon = dsn.find(':');
  if (colon == std::string::npos || colon > at) {
    return "";
  }
  return dsn.substr(colon + 1, at - colon - 1);
}

platform::Error RedactSecrets(const Config& c) {
  // A secret of a few bytes cannot be masked without masking ordinary text
  // that happens to read the same ("1" in an address). JwtAuth.AccessSecret
  // has its own, earlier-documented length rule, checked with the routes.
  std::vector<std::pair<std::string, std::string>> secrets = {
      {"Weixin.Secret", c.Weixin.Secret},
      {"DataSource password", DataSourcePassword(c.DataSource)},
      {"Transform.Token", c.Transform.Token},
  };
  for (size_t i = 0; i < c.Cache.size(); ++i) {
    secrets.emplace_back("Cache[" + std::to_string(i) + "].Pass", c.Cache[i].Pass);
  }
  for (const auto& [key, value] : secrets) {
    if (!value.empty() && value.size() < platform::log::kMinSecretBytes) {
      return platform::Error(fmt::format("error: config {} is shorter than {} bytes: too short to mask in logs",
                                         key, platform::log::kMinSecretBytes));
    }
  }
  platform::log::AddSecret(c.JwtAuth.AccessSecret);
  for (const auto& [key, value] : secrets) {
    platform::log::AddSecret(value);
  }
  return {};
}

}  // namespace config
