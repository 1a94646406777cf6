// SPDX-License-Identifier: BSD-2-Clause
// The one way a test says it needs a peer tool (unzip, 7zz, lsar, ...):
//
//   SKIP_UNLESS_TOOL("unzip");
//
// When the tool is missing the test is skipped, except under CI (the
// environment variable CI is "true"), where it fails: CI machines install
// every peer tool (tools/setup.sh), so a missing one is a broken machine,
// not a reason to pass with fewer checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/support.hpp"

#define SKIP_UNLESS_TOOL(name)                                                                       \
  do {                                                                                               \
    const std::string velquist_tool_ = (name);                                                       \
    if (!::testing_support::HaveTool(velquist_tool_)) {                                              \
      if (::testing_support::MissingToolFails()) {                                                   \
        GTEST_FAIL() << velquist_tool_ << " is not installed (CI=true: a missing peer tool fails)"; \
      }                                                                                              \
      GTEST_SKIP() << velquist_tool_ << " is not installed";                                         \
    }                                                                                                \
  } while (false)
