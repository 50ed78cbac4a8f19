/*
 * Loads the service configuration and registers its secrets with the logger, cutting the database
 * password out of the DataSource string. Load has to come first, and RedactSecrets before anything
 * that may log those values.
 */
#include "internal/config/config.h"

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
  // The first colon ends the user name, so a password may itself hold colons: "u:a:b@tcp(h:1)/d"
  // gives "a:b". In "u@tcp(h:1)/d" the first colon stands after the '@', so there is no password.
  size_t colon = dsn.find(':');
  if (colon == std::string::npos || colon > at) {
    return "";
  }
  return dsn.substr(colon + 1, at - colon - 1);
}

void RedactSecrets(const Config& c) {
  platform::log::AddSecret(c.Weixin.Secret);
  platform::log::AddSecret(c.JwtAuth.AccessSecret);
  platform::log::AddSecret(DataSourcePassword(c.DataSource));
  platform::log::AddSecret(c.Transform.Token);
  for (const auto& node : c.Cache) {
    platform::log::AddSecret(node.Pass);
  }
}

}  // namespace config
