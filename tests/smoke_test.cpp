// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace testing_support;

// Runs the built program without arguments and expects success and the usage line once the banner
// is removed.
TEST(Smoke, UsageWithoutArgument) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(WithoutBanner(result.output), "\nUsage: VELQUIST <FileSpec>\n\n");
}
