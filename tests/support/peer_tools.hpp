// SPDX-License-Identifier: BSD-2-Clause
// The one way a test says it needs a peer tool (unzip, 7zz, lsar, ...) or
// a shared corpus of real archives (../shared/corpus beside the checkout):
//
//   SKIP_UNLESS_TOOL("unzip");
//   SKIP_UNLESS_CORPUS("corpus");
//
// When the tool or the corpus is missing the test is skipped, except under
// CI (the environment variable CI is "true"), where it fails: CI machines
// install every peer tool (tools/setup.sh) and have the corpora beside the
// clone, so a missing one is a broken machine, not a reason to pass with
// fewer checks.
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

#define SKIP_UNLESS_CORPUS(corpus)                                                                    \
  do {                                                                                                \
    const std::string velquist_corpus_ = (corpus);                                                    \
    if (!::testing_support::HaveCorpus(velquist_corpus_)) {                                           \
      const std::string velquist_where_ = ::testing_support::CorpusPath("", velquist_corpus_);        \
      if (::testing_support::MissingToolFails()) {                                                    \
        GTEST_FAIL() << "no shared corpus at " << velquist_where_ << " (CI=true: a missing corpus fails)"; \
      }                                                                                               \
      GTEST_SKIP() << "no shared corpus at " << velquist_where_ << ": real archives not checked";     \
    }                                                                                                 \
  } while (false)
