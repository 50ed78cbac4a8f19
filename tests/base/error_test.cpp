/*
 * Pins down that Error equality follows the sentinel a value came from and ignores its message
 * text.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, SentinelsCompareByIdentityNotText) {
  const platform::Error not_found = platform::Error::Sentinel("sql: no rows in result set");
  const platform::Error same_text("sql: no rows in result set");
  platform::Error copy = not_found;
  EXPECT_TRUE(copy == not_found);
  EXPECT_FALSE(same_text == not_found);
  EXPECT_TRUE(not_found.WithMessage("other") == not_found);
  EXPECT_TRUE(platform::Error() == platform::Error());
  EXPECT_FALSE(platform::Error() == not_found);
  // A default Error means success, so callers can write if (e) to test for failure.
  EXPECT_FALSE(static_cast<bool>(platform::Error()));
  EXPECT_TRUE(static_cast<bool>(same_text));
}

}  // namespace
