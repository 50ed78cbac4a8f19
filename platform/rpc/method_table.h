#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::rpc {

// Per-method state keyed by the method path, made once on first use and kept
// for the owner's life. Every call looks its method up, from many threads at
// once, so a lookup only reads: the first kSlots entries sit in an array that
// is scanned without a lock (a service has a handful of methods), the rest in
// a map under the lock.
template <class T>
class MethodTable {
 public:
  MethodTable() = default;
  MethodTable(const MethodTable&) = delete;
  MethodTable& operator=(const MethodTable&) = delete;
  ~MethodTable() {
    for (auto& slot : slots_) {
      delete slot.load(std::memory_order_relaxed);
    }
  }

  // The entry of `path`, made by make(path) (returning std::unique_ptr<T>)
  // when there is none. T holds its path as `path`.
  template <class Make>
  T& Get(std::string_view path, Make&& make) {
    const size_t n = used_.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
      T* e = slots_[i].load(std::memory_order_relaxed);
      if (e->path == path) {
        return *e;
      }
    }
    std::lock_guard lock(mu_);
    const size_t now = used_.load(std::memory_order_relaxed);
    for (size_t i = n; i < now; ++i) {
      T* e = slots_[i].load(std::memory_order_relaxed);
      if (e->path == path) {
        return *e;
      }
    }
    if (auto it = overflow_.find(path); it != overflow_.end()) {
      return *it->second;
    }
    std::unique_ptr<T> made = make(path);
    T& out = *made;
    if (now < kSlots) {
      slots_[now].store(made.release(), std::memory_order_relaxed);
      used_.store(now + 1, std::memory_order_release);
    } else {
      overflow_.emplace(std::string(path), std::move(made));
    }
    return out;
  }

 private:
  static constexpr size_t kSlots = 32;

  std::array<std::atomic<T*>, kSlots> slots_{};
  std::atomic<size_t> used_{0};
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<T>, std::less<>> overflow_;
};

}  // namespace platform::rpc
