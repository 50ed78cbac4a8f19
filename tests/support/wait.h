#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

// Polls `done` every `poll` until it holds or `timeout` has passed; returns
// whether it held. `done` is asked once more at the deadline, so a condition
// that comes true during the last pause is not missed. Tests wait on the
// condition they need, never on a fixed pause that only usually suffices.
template <typename Pred>
bool WaitUntil(Pred&& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, until - now));
  }
}

}  // namespace testsupport
