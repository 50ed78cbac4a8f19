/*
 * Derives the logger settings from the service's own, filling an empty log ServiceName from Name
 * on a copy, and applies them, either returning the error or exiting.
 */
#include "platform/conf/service_conf.h"

#include <cstdio>
#include <cstdlib>

namespace platform::conf {

log::LogConf ServiceConf::EffectiveLog() const {
  log::LogConf c = Log;
  if (c.ServiceName.empty()) {
    c.ServiceName = Name;
  }
  return c;
}

Error ServiceConf::SetUp() const { return log::Setup(EffectiveLog()); }

void ServiceConf::MustSetUp() const {
  if (Error e = SetUp()) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    std::exit(1);
  }
}

}  // namespace platform::conf
