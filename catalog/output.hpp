// SPDX-License-Identifier: BSD-2-Clause
// The two streams of the run: the catalogue on standard output, through one
// buffer of fixed size, and the progress line on a terminal's standard
// error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <taloris/catalog.hpp>

namespace taloris::catalog {

// Writes to a descriptor through a 64 KiB buffer; the first failed write
// is kept and everything after it is dropped.
class Output {
 public:
  explicit Output(int fd);
  void Write(std::string_view text);
  void Flush();
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }

 private:
  void WriteThrough(std::string_view text);
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

// Writes all of `text` to `fd` as both programs write (waiting on a full
// non-blocking descriptor; a write of 0 bytes is an error); returns 0 or
// the errno value of the failure.
int WriteAll(int fd, std::string_view text);

// One line on a terminal, rewritten in place at most ten times a second
// and blanked when done; does nothing when not enabled.
class Progress {
 public:
  Progress(int fd, bool enabled);
  // Redraws when the last drawing is at least 100 ms old.
  void Update(const ProgressCounts& counts);
  // Blanks the line (before other text goes to the terminal, and at the end).
  void Clear();
  bool Enabled() const { return enabled_; }

  // The line for these counts after `seconds` of work.
  static std::string Line(const ProgressCounts& counts, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  int fd_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point last_drawn_;
  std::size_t shown_ = 0;  // characters on the line now
};

}  // namespace taloris::catalog
