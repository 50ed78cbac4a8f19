// The DSN parser: any text parses or is refused with an "invalid DSN: "
// error, a parsed one has a known network and a port in range, and its
// redacted form for logs never shows the password.
#include <string>

#include "fuzz_support.h"
#include "platform/sql/dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto d = platform::sql::ParseDsn(text);
  (void)platform::sql::ParseDuration(text);
  if (!d) {
    fuzz::Check(d.error().message().starts_with("invalid DSN: "), "an error without the prefix",
                d.error().message());
    return 0;
  }
  fuzz::Check(d->net == "tcp" || d->net == "unix", "an unknown network", text);
  fuzz::Check(d->port >= 0 && d->port <= 65535, "a port out of range", text);
  // The redacted form depends on whether there is a password, never on
  // what it is.
  if (!d->password.empty()) {
    platform::sql::Dsn other = *d;
    other.password = "x";
    fuzz::Check(other.Redacted() == d->Redacted(), "the redacted DSN depends on the password", text);
  }
  return 0;
}
