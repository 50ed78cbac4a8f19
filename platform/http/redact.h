#pragma once

#include <string>

#include "platform/http/types.h"

namespace platform::http {

// Header fields as "Name: value; " for the verbose access log. Credentials
// never reach the log: their values are replaced.
std::string HeaderText(const Headers& h);

}  // namespace platform::http
