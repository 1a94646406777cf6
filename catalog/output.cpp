// SPDX-License-Identifier: BSD-2-Clause
#include "catalog/output.hpp"

#include "platform/descriptor_write.hpp"

#include <cinttypes>
#include <cstdio>

namespace taloris::catalog {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

int WriteAll(int fd, std::string_view text) { return platform::WriteAll(fd, text); }

Output::Output(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

void Output::Write(std::string_view text) {
  if (buffer_.size() + text.size() <= kBufferSize) {
    buffer_ += text;
    return;
  }
  Flush();
  if (text.size() >= kBufferSize) {
    WriteThrough(text);
  } else {
    buffer_ = text;
  }
}

void Output::Flush() {
  WriteThrough(buffer_);
  buffer_.clear();
}

void Output::WriteThrough(std::string_view text) {
  if (error_ == 0 && !text.empty()) error_ = WriteAll(fd_, text);
}

Progress::Progress(int fd, bool enabled)
    : fd_(fd), enabled_(enabled), start_(Clock::now()), last_drawn_(start_ - kRedrawInterval) {}

std::string Progress::Line(const ProgressCounts& counts, double seconds) {
  char total[32] = "?";
  std::snprintf(total, sizeof total, "%" PRIu64 "%s", counts.files_total, counts.total_known ? "" : "+");
  const double megabytes_per_second = seconds > 0 ? counts.bytes / 1e6 / seconds : 0.0;
  char left[32] = "?";
  if (counts.total_known && counts.files_done > 0 && seconds > 0) {
    const double rate = counts.files_done / seconds;
    const auto remaining = static_cast<std::uint64_t>((counts.files_total - counts.files_done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%" PRIu64 ":%02" PRIu64, remaining / 60, remaining % 60);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%" PRIu64 "/%s files, %" PRIu64 " archives, %" PRIu64 " entries, %.1f MB/s, %s left",
                counts.files_done, total, counts.archives, counts.entries, megabytes_per_second, left);
  return line;
}

void Progress::Update(const ProgressCounts& counts) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  const std::string line = Line(counts, std::chrono::duration<double>(now - start_).count());
  std::string text = "\r" + line;
  if (line.size() < shown_) text.append(shown_ - line.size(), ' ');
  shown_ = line.size();
  WriteAll(fd_, text);  // a terminal that fails to take it loses nothing else
}

void Progress::Clear() {
  if (!enabled_ || shown_ == 0) return;
  std::string text = "\r";
  text.append(shown_, ' ');
  text += '\r';
  WriteAll(fd_, text);
  shown_ = 0;
}

}  // namespace taloris::catalog
