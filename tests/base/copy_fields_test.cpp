/*
 * Copies a loaded struct into a consumer struct with another member order, other number widths and
 * extra members, then checks the result. Both sides are matched through their Boost.Describe
 * member lists, nested structs included.
 */
#include "platform/base/copy_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct LoadedInner {
  std::string Host;
  std::int64_t Port = 0;
};
BOOST_DESCRIBE_STRUCT(LoadedInner, (), (Host, Port))

struct Loaded {
  std::string Name;
  std::int64_t Timeout = 0;  // wider than the consumer's
  bool Verbose = false;
  LoadedInner Listener;
  // Has no counterpart in Consumer; copying must still compile and leave it aside.
  std::string OnlyLoaded;
};
BOOST_DESCRIBE_STRUCT(Loaded, (), (Name, Timeout, Verbose, Listener, OnlyLoaded))

struct Consumer {
  struct Inner {
    // The defaults differ from the input used below, so a field that was not copied shows up in
    // the checks.
    std::string Host = "unset";
    int Port = -1;
    int Backlog = 16;
  } Listener;
  int Timeout = -1;
  bool Verbose = true;
  std::string Name = "unset";
  int OnlyConsumer = 42;
};
BOOST_DESCRIBE_STRUCT(Consumer::Inner, (), (Host, Port, Backlog))
BOOST_DESCRIBE_STRUCT(Consumer, (), (Listener, Timeout, Verbose, Name, OnlyConsumer))

TEST(CopyFields, MatchesByNameWhateverTheOrderAndConvertsNumbers) {
  Loaded in{"svc", 3000, false, {"0.0.0.0", 8888}, "ignored"};
  Consumer out;
  platform::CopyFields(in, out);
  EXPECT_EQ(out.Name, "svc");
  EXPECT_EQ(out.Timeout, 3000);
  EXPECT_FALSE(out.Verbose);  // a false value is copied, not skipped
  EXPECT_EQ(out.Listener.Host, "0.0.0.0");
  EXPECT_EQ(out.Listener.Port, 8888);
  // What only the consumer has keeps its own value.
  EXPECT_EQ(out.Listener.Backlog, 16);
  EXPECT_EQ(out.OnlyConsumer, 42);
}

}  // namespace
