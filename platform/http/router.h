#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/types.h"

namespace platform::http {

// Routes by method and cleaned path; ":name" segments match one segment
// each. Literal segments are tried before variables. Exact and case-sensitive.
class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Fails on a path that does not start with "/" or a method/path pair
  // that is already taken (also when only the variable names differ).
  // data is the caller's, handed back with every match of the route.
  platform::Error Add(std::string_view method, std::string_view pattern, Handler handler, bool light = false,
                      void* data = nullptr);

  enum class Outcome { kFound, kNotAllowed, kNotFound };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const Handler* handler = nullptr;
    const std::string* pattern = nullptr;
    bool light = false;
    void* data = nullptr;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> allow;  // other methods whose routes match (kNotAllowed)
  };
  // path must already be cleaned (CleanRoutePath).
  Match Find(std::string_view method, std::string_view path) const;

 private:
  struct Node;
  struct Tree;
  std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace platform::http
