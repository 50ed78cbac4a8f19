/*
 * Sheds calls in proportion to recent failures. Allow weighs the window's sums and may refuse; an
 * admitted call's outcome comes back through a Promise or the Mark methods into Add, which feeds
 * the next decision. The ring and its running sums share one mutex, and both Allow and Add call
 * Roll first, so that expired buckets are gone before anything is read or counted.
 */
#include "platform/breaker/breaker.h"

#include <algorithm>
#include <map>
#include <random>
#include <shared_mutex>

namespace platform::breaker {
namespace {

double DefaultRandom() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

void Breaker::Promise::Accept() const { b_->Add(true); }
void Breaker::Promise::Reject() const { b_->Add(false); }

Breaker::Breaker(std::string name) : Breaker(std::move(name), Options{}) {}

Breaker::Breaker(std::string name, Options opts) : name_(std::move(name)), opts_(std::move(opts)) {
  opts_.buckets = std::max(1, opts_.buckets);
  width_ = std::chrono::duration_cast<std::chrono::nanoseconds>(opts_.window) / opts_.buckets;
  // Roll divides by the width, so a zero or negative one is raised to a nanosecond.
  if (width_.count() <= 0) {
    width_ = std::chrono::nanoseconds(1);
  }
  ring_.resize(static_cast<size_t>(opts_.buckets));
}

Breaker::Clock::time_point Breaker::Now() const { return opts_.now ? opts_.now() : Clock::now(); }

void Breaker::Roll(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  if (now < last_ + width_) {
    return;
  }
  // With 250 ms buckets, 600 ms after last_ gives two steps; last_ moves 500 ms, so the remaining
  // 100 ms still count towards the next boundary.
  auto steps = (now - last_) / width_;
  if (steps >= static_cast<int64_t>(ring_.size())) {
    std::fill(ring_.begin(), ring_.end(), Bucket{});
    total_ = 0;
    accepted_ = 0;
    head_ = 0;
  } else {
    for (int64_t i = 0; i < steps; ++i) {
      head_ = (head_ + 1) % ring_.size();
      total_ -= ring_[head_].total;
      accepted_ -= ring_[head_].accepted;
      ring_[head_] = Bucket{};
    }
  }
  last_ += steps * width_;
}

void Breaker::Add(bool accepted) {
  std::lock_guard lock(mu_);
  Roll(Now());
  ring_[head_].total++;
  total_++;
  if (accepted) {
    ring_[head_].accepted++;
    accepted_++;
  }
}

Result<Breaker::Promise> Breaker::Allow() {
  double ratio;
  {
    std::lock_guard lock(mu_);
    Roll(Now());
    double weighted = opts_.k * static_cast<double>(accepted_);
    // With 100 calls, 50 accepted, k 1.5 and protection 5, this is (95 - 75) / 101, about 0.2;
    // with 70 accepted it is negative and nothing is shed.
    ratio = (static_cast<double>(total_ - opts_.protection) - weighted) / static_cast<double>(total_ + 1);
  }
  if (ratio > 0) {
    // The draw happens after mu_ is released.
    double draw = opts_.random ? opts_.random() : DefaultRandom();
    if (draw < ratio) {
      // A shed call is not counted: only calls that reached the service
      // judge it. Counted, the refusals of a busy client would fill the
      // window and keep it shedding long after the service is back.
      return Fail(ErrServiceUnavailable);
    }
  }
  return Promise(this);
}

Error Breaker::Do(const std::function<Error()>& fn, const std::function<bool(const Error&)>& acceptable) {
  auto promise = Allow();
  if (!promise) {
    return promise.error();
  }
  Error err = fn();
  bool ok = acceptable ? acceptable(err) : !err;
  if (ok) {
    promise->Accept();
  } else {
    promise->Reject();
  }
  return err;
}

void Breaker::MarkSuccess() { Add(true); }
void Breaker::MarkFailure() { Add(false); }

Breaker& Get(std::string_view name) {
  static std::shared_mutex mu;
  static std::map<std::string, std::unique_ptr<Breaker>, std::less<>> breakers;
  {
    std::shared_lock lock(mu);
    auto it = breakers.find(name);
    if (it != breakers.end()) {
      return *it->second;
    }
  }
  // Another thread may have added the name between the two locks; try_emplace then leaves its
  // breaker in place.
  std::unique_lock lock(mu);
  auto [it, inserted] = breakers.try_emplace(std::string(name), nullptr);
  if (inserted) {
    it->second = std::make_unique<Breaker>(std::string(name));
  }
  return *it->second;
}

}  // namespace platform::breaker
