// SPDX-License-Identifier: BSD-2-Clause
// SKIP_UNLESS_TOOL: a missing peer tool skips a test, except under CI=true,
// where it fails it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/peer_tools.hpp"
#include "support/support.hpp"

namespace {

// Sets an environment variable for the scope, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate what
    // getenv returned. A variable that was unset leaves old_ empty, so the destructor unsets it
    // again, while one set to "" is put back as "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

constexpr const char* kNoSuchTool = "velquist-no-such-peer-tool";

// SKIP_UNLESS_TOOL returns from the function that holds it, so it gets a function of its own, and
// ADD_FAILURE runs only if the macro lets the test continue.
void NeedsAToolThatIsMissing() {
  SKIP_UNLESS_TOOL(kNoSuchTool);
  ADD_FAILURE() << "a missing tool let the test go on";
}

TEST(PeerTools, OnlyCiTrueMakesAMissingToolFail) {
  {
    ScopedEnvironment ci("CI", "true");
    EXPECT_TRUE(testing_support::MissingToolFails());
  }
  // "TRUE" and "1" show that the value must match exactly, in case too.
  for (const char* value : {"", "false", "1", "TRUE"}) {
    ScopedEnvironment ci("CI", value);
    EXPECT_FALSE(testing_support::MissingToolFails()) << "CI=" << value;
  }
  ScopedEnvironment ci("CI", nullptr);
  EXPECT_FALSE(testing_support::MissingToolFails());
}

TEST(PeerTools, AMissingToolFailsTheTestUnderCi) {
  ScopedEnvironment ci("CI", "true");
  // The expected fatal failure is caught here and must contain this text; otherwise the outer test
  // fails.
  EXPECT_FATAL_FAILURE(NeedsAToolThatIsMissing(), "velquist-no-such-peer-tool is not installed (CI=true");
}

TEST(PeerTools, AnInstalledToolLetsTheTestGoOn) {
  ScopedEnvironment ci("CI", "true");
  SKIP_UNLESS_TOOL("sh");
  SUCCEED();
}

}  // namespace
