#include "platform/http/worker_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/log/log.h"

namespace platform::http {

WorkerPool::WorkerPool(size_t core, size_t max, std::chrono::milliseconds linger)
    : core_(std::max<size_t>(1, core)), max_(std::max(max, std::max<size_t>(1, core))), linger_(linger) {
  std::lock_guard lk(mu_);
  for (size_t i = 0; i < core_; ++i) {
    StartLocked(true);
  }
}

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::StartLocked(bool core) {
  // The new thread takes mu_ before it can end, so its handle is in live_
  // by then.
  std::thread t;
  try {
    t = std::thread([this, core] { Run(core); });
  } catch (const std::system_error& e) {
    // Out of threads or memory: the task waits for a running thread, and
    // Join does not wait for one that never started.
    if (core) {
      throw;
    }
    if (auto n = start_log_.Hit()) {
      VX_LOG_ERROR("worker thread not started: {} ({} in the last second)", e.what(), *n);
    }
    return;
  }
  ++threads_;
  auto id = t.get_id();
  live_.emplace(id, std::move(t));
}

void WorkerPool::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    done.swap(done_);
  }
  for (auto& t : done) {
    t.join();
  }
}

void WorkerPool::Post(Task task) {
  std::shared_ptr<Waiter> woken;
  bool reap = false;
  {
    std::lock_guard lk(mu_);
    if (stopping_) {
      return;
    }
    if (!idle_.empty()) {
      woken = std::move(idle_.back());
      idle_.pop_back();
      woken->task = std::move(task);
      woken->given = true;
    } else {
      queue_.push_back(std::move(task));
      if (threads_ < max_) {
        StartLocked(false);
      }
    }
    reap = !done_.empty();
  }
  // Woken outside the lock, so that the thread does not wake only to wait
  // for it; the shared Waiter outlives a thread that ends meanwhile.
  if (woken) {
    woken->cv.notify_one();
  }
  if (reap) {
    Reap();
  }
}

void WorkerPool::Run(bool core) {
  auto me = std::make_shared<Waiter>();
  std::unique_lock lk(mu_);
  for (;;) {
    Task task;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
    } else if (stopping_) {
      break;
    } else {
      idle_.push_back(me);
      auto given = [&] { return me->given || stopping_; };
      if (core) {
        me->cv.wait(lk, given);
      } else if (!me->cv.wait_for(lk, linger_, given)) {
        // Lingered without work: leave the idle threads and end.
        std::erase(idle_, me);
        break;
      }
      if (!me->given) {
        // Stopping: Join wakes every idle thread to drain the queue.
        std::erase(idle_, me);
        continue;
      }
      me->given = false;
      task = std::move(me->task);
    }
    lk.unlock();
    // A task that throws must not end the thread (and the process with it).
    try {
      task();
    } catch (const std::exception& e) {
      VX_LOG_ERROR("worker task failed: {}", e.what());
    } catch (...) {
      VX_LOG_ERROR("worker task failed: unknown exception");
    }
    task = nullptr;  // captured state is released outside the lock too
    lk.lock();
  }
  --threads_;
  auto self = live_.find(std::this_thread::get_id());
  done_.push_back(std::move(self->second));
  live_.erase(self);
  exited_cv_.notify_all();
}

void WorkerPool::Join() {
  {
    std::unique_lock lk(mu_);
    stopping_ = true;
    for (auto& w : idle_) {
      w->cv.notify_one();
    }
    exited_cv_.wait(lk, [this] { return threads_ == 0; });
  }
  Reap();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

size_t WorkerPool::Busy() const {
  std::lock_guard lk(mu_);
  return threads_ - idle_.size();
}

}  // namespace platform::http
