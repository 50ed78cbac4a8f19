#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::cache {

// Concurrent calls with one key share one run of the function: the first
// caller runs it, the others wait for its result.
template <class T>
class SingleFlight {
 public:
  // fresh is set when this caller ran the function itself.
  Result<T> Do(std::string_view key, const std::function<Result<T>()>& fn, bool* fresh = nullptr) {
    std::shared_future<Result<T>> wait;
    std::promise<Result<T>> promise;
    {
      std::lock_guard lock(mu_);
      auto it = calls_.find(key);
      if (it != calls_.end()) {
        wait = it->second;
      } else {
        calls_.emplace(std::string(key), promise.get_future().share());
      }
    }
    if (wait.valid()) {
      if (fresh != nullptr) {
        *fresh = false;
      }
      return wait.get();
    }
    Result<T> result = Fail("single flight: call failed");
    try {
      result = fn();
    } catch (const std::exception& e) {
      result = Fail(std::string("single flight: ") + e.what());
    }
    {
      std::lock_guard lock(mu_);
      calls_.erase(calls_.find(key));
    }
    promise.set_value(result);
    if (fresh != nullptr) {
      *fresh = true;
    }
    return result;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_future<Result<T>>, std::less<>> calls_;
};

}  // namespace platform::cache
