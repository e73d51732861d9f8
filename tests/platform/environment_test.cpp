/*
 * Takes one variable through absent, non-ASCII, empty, "0" and absent again to show that its
 * existence is judged apart from its value, then checks that unusable names are refused for
 * reading and writing.
 */
#include <gtest/gtest.h>

#include "platform.h"

namespace platform {
namespace {

TEST(EnvironmentTest, ExistenceDoesNotDependOnTheValue) {
  const char* name = "VANTREL_PLATFORM_TEST_VARIABLE";
  ASSERT_TRUE(WriteEnvironmentVariable(name, std::nullopt));
  EXPECT_FALSE(HasEnvironmentVariable(name));
  EXPECT_EQ(ReadEnvironmentVariable(name), std::nullopt);

  ASSERT_TRUE(WriteEnvironmentVariable(name, "on \xC3\xA9"));
  EXPECT_TRUE(HasEnvironmentVariable(name));
  EXPECT_EQ(ReadEnvironmentVariable(name), "on \xC3\xA9");

  // An empty value still counts as set, so reading gives "" and not nullopt, which means the
  // variable is absent.
  ASSERT_TRUE(WriteEnvironmentVariable(name, ""));
  EXPECT_TRUE(HasEnvironmentVariable(name));
  EXPECT_EQ(ReadEnvironmentVariable(name), "");

  ASSERT_TRUE(WriteEnvironmentVariable(name, "0"));
  EXPECT_TRUE(HasEnvironmentVariable(name));  // any value counts, "0" too

  ASSERT_TRUE(WriteEnvironmentVariable(name, std::nullopt));
  EXPECT_FALSE(HasEnvironmentVariable(name));
  EXPECT_TRUE(WriteEnvironmentVariable(name, std::nullopt));  // removing twice is fine
}

TEST(EnvironmentTest, UnusableNamesAreNeverFound) {
  // An equals sign separates name from value in an environment entry, so it cannot be part of a
  // name.
  for (const char* name : {"", "A=B"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(HasEnvironmentVariable(name));
    EXPECT_FALSE(WriteEnvironmentVariable(name, "x"));
  }
}

}  // namespace
}  // namespace platform
