#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/accept.h"

namespace platform::http {

// The threads that run route handlers. Handlers block on MySQL, Redis, gRPC
// and curl, so a fixed pool lets one hung dependency take every thread and
// stall routes that never call it. This pool keeps `core` threads and, when
// a task finds no idle thread, starts another, up to `max`; threads beyond
// the core end after `linger` without work. With every outbound call bounded
// by its request's deadline, a thread stuck in a dependency is freed at the
// latest by the time limit, so the extra threads are few and short-lived.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  WorkerPool(size_t core, size_t max, std::chrono::milliseconds linger = std::chrono::seconds(10));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; it runs on an idle thread, on a new one while under
  // max, or else after the tasks before it.
  void Post(Task task);
  // Runs the queued tasks to their end and joins every thread; Post after
  // Join runs nothing.
  void Join();

  size_t Threads() const;
  size_t Busy() const;

 private:
  // An idle thread's hand-off place: Post gives the task to the thread that
  // went idle last and wakes that one alone, so one task wakes one thread,
  // busy threads stay warm in cache, and the rest sleep until needed.
  struct Waiter {
    std::condition_variable cv;
    Task task;
    bool given = false;
  };

  void Run(bool core);
  void StartLocked(bool core);
  void Reap();

  const size_t core_;
  const size_t max_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable exited_cv_;
  std::deque<Task> queue_;                        // tasks that found no idle thread
  std::vector<std::shared_ptr<Waiter>> idle_;     // idle threads, the last idle at the back
  std::unordered_map<std::thread::id, std::thread> live_;
  std::vector<std::thread> done_;  // threads that ended, joined outside the lock
  size_t threads_ = 0;
  bool stopping_ = false;
  LogThrottle start_log_;
};

}  // namespace platform::http
