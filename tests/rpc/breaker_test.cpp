#include "platform/breaker/breaker.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using platform::Error;
using platform::breaker::Breaker;
using platform::breaker::ErrServiceUnavailable;

// A breaker on a hand-driven clock whose random draw is fixed, so shedding
// happens exactly when the drop ratio is above the draw.
struct Fixture {
  Breaker::Clock::time_point now = Breaker::Clock::time_point{} + std::chrono::hours(1);
  double draw = 0.0;
  Breaker b{"test", Breaker::Options{.now = [this] { return now; }, .random = [this] { return draw; }}};
};

TEST(Breaker, ShedsOnlyOnceFailuresOutweighSuccesses) {
  // Drop ratio: (total - 5 - 1.5 * accepted) / (total + 1).
  struct Row {
    int successes, failures;
    bool shed;
  };
  const Row rows[] = {
      {0, 0, false},    // nothing seen
      {0, 5, false},    // within the protection count
      {0, 6, true},     // 6 - 5 > 0
      {10, 0, false},   // all good
      {10, 10, false},  // 20 - 5 - 15 = 0
      {10, 11, true},   // 21 - 5 - 15 > 0
      {100, 50, false},
  };
  for (const auto& r : rows) {
    Fixture f;
    for (int i = 0; i < r.successes; ++i) {
      f.b.MarkSuccess();
    }
    for (int i = 0; i < r.failures; ++i) {
      f.b.MarkFailure();
    }
    auto got = f.b.Allow();
    EXPECT_EQ(!got.has_value(), r.shed) << r.successes << " ok, " << r.failures << " failed";
    if (!got) {
      EXPECT_EQ(got.error(), ErrServiceUnavailable);
      EXPECT_EQ(got.error().message(), "circuit breaker is open");
    }
  }
}

TEST(Breaker, SheddingIsProbabilistic) {
  Fixture f;
  for (int i = 0; i < 20; ++i) {
    f.b.MarkFailure();
  }
  // ratio = 15 / 21 ~ 0.71: a draw above it lets the call through.
  f.draw = 0.9;
  EXPECT_TRUE(f.b.Allow().has_value());
  f.draw = 0.5;
  EXPECT_FALSE(f.b.Allow().has_value());
}

TEST(Breaker, FailuresAgeOutOfTheWindow) {
  Fixture f;
  for (int i = 0; i < 20; ++i) {
    f.b.MarkFailure();
  }
  ASSERT_FALSE(f.b.Allow().has_value());
  f.now += std::chrono::seconds(5);
  EXPECT_FALSE(f.b.Allow().has_value()) << "half a window later the failures still count";
  f.now += std::chrono::milliseconds(5250);
  EXPECT_TRUE(f.b.Allow().has_value()) << "a full window later they are gone";
}

TEST(Breaker, DoReportsOutcomeAndHonoursAcceptable) {
  Fixture f;
  const Error boom("boom");
  int runs = 0;
  auto failing = [&] {
    ++runs;
    return boom;
  };
  // Errors that the caller accepts never open the breaker.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(f.b.Do(failing, [](const Error&) { return true; }).message(), "boom");
  }
  EXPECT_TRUE(f.b.Allow().has_value());
  // Counted failures do; then fn is no longer run.
  Fixture g;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g.b.Do(failing).message(), "boom");
  }
  int before = runs;
  Error shed = g.b.Do(failing);
  EXPECT_EQ(shed, ErrServiceUnavailable);
  EXPECT_EQ(runs, before);
}

TEST(Breaker, PromiseOutcomesFeedTheRatio) {
  Fixture f;
  for (int i = 0; i < 6; ++i) {
    auto p = f.b.Allow();
    ASSERT_TRUE(p.has_value());
    p->Reject();
  }
  EXPECT_FALSE(f.b.Allow().has_value());
}

TEST(Breaker, RegistryKeepsOneBreakerPerName) {
  auto& a = platform::breaker::Get("rpc-test-a");
  EXPECT_EQ(&a, &platform::breaker::Get("rpc-test-a"));
  EXPECT_NE(&a, &platform::breaker::Get("rpc-test-b"));
  EXPECT_EQ(a.Name(), "rpc-test-a");
}

}  // namespace

namespace {

// A busy client through an outage: 10 s of failing calls, then the service
// is back. Its own refusals must not keep the breaker shedding: every call
// passes again once the outage's failures have left the window.
TEST(Breaker, ABusyClientGetsBackInWithinAWindowOfTheReturn) {
  Breaker::Clock::time_point now = Breaker::Clock::time_point{} + std::chrono::hours(1);
  std::mt19937_64 gen{7};
  Breaker b{"busy", Breaker::Options{.now = [&] { return now; },
                                     .random = [&] { return std::uniform_real_distribution<double>(0, 1)(gen); }}};
  constexpr auto kStep = std::chrono::milliseconds(2);  // 500 calls a second
  const Error down("connection refused");
  for (auto end = now + std::chrono::seconds(10); now < end; now += kStep) {
    (void)b.Do([&] { return down; });
  }
  const auto back = now;
  // The first second from which every call got through.
  Breaker::Clock::time_point open_until = back;
  for (auto end = back + std::chrono::seconds(40); now < end; now += kStep) {
    if (b.Do([] { return Error(); }) == ErrServiceUnavailable) {
      open_until = now;
    }
  }
  EXPECT_LE(open_until - back, std::chrono::seconds(11))
      << "still shedding " << std::chrono::duration_cast<std::chrono::milliseconds>(open_until - back).count()
      << " ms after the return";
}

}  // namespace
