// SPDX-License-Identifier: BSD-2-Clause
#include "images/cue.hpp"

#include <vector>

namespace taloris::images {
namespace {

constexpr std::uint64_t kFramesPerSecond = 75;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next word, or the quoted text, of `line`.
std::string_view NextWord(std::string_view& line) {
  line = Trim(line);
  if (!line.empty() && line.front() == '"') {
    const std::size_t end = line.find('"', 1);
    const std::string_view word = line.substr(1, end == std::string_view::npos ? line.size() - 1 : end - 1);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return word;
  }
  const std::size_t end = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

bool Equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "mm:ss:ff" in frames.
std::optional<std::uint64_t> Frames(std::string_view msf) {
  std::uint64_t parts[3] = {};
  std::size_t part = 0;
  bool digit = false;
  for (char c : msf) {
    if (c >= '0' && c <= '9' && parts[part] < 100000) {
      parts[part] = parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
      digit = true;
    } else if (c == ':' && digit && part < 2) {
      ++part;
      digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !digit || parts[1] >= 60 || parts[2] >= kFramesPerSecond) return std::nullopt;
  return (parts[0] * 60 + parts[1]) * kFramesPerSecond + parts[2];
}

// Whether a line of `text` starts, behind blanks and an opening quote, with
// "FILE" in any case: a data track is found only behind a FILE command.
// One look at each line's start, so that a text file that is no sheet
// costs little more than the search for its line ends.
bool HasFileLine(std::string_view text) {
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '"') ++at;
    if (text.size() - at >= 4 && lower(text[at]) == 'f' && lower(text[at + 1]) == 'i' && lower(text[at + 2]) == 'l' &&
        lower(text[at + 3]) == 'e') {
      return true;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<CueDataTrack> ParseCueSheet(std::string_view text) {
  if (text.size() > kMaxCueSheet) return std::nullopt;
  // Nor without an INDEX command, whose x (in either case) most texts
  // that are no sheet do not hold at all: looked for before the NUL,
  // which such a text does not hold either, and a binary file soon does.
  if (text.find('x') == std::string_view::npos && text.find('X') == std::string_view::npos) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!HasFileLine(text)) return std::nullopt;
  std::string file;
  bool sawFile = false;
  std::uint32_t dataTrack = 0;  // the sector size of the data track being read, 0 for none
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view command = NextWord(line);
    if (Equal(command, "FILE")) {
      file = std::string(NextWord(line));
      sawFile = true;
      dataTrack = 0;
    } else if (Equal(command, "TRACK")) {
      if (!sawFile) return std::nullopt;
      NextWord(line);  // the number
      const std::string_view mode = NextWord(line);
      dataTrack = 0;
      if (Equal(mode, "MODE1/2352") || Equal(mode, "MODE2/2352")) dataTrack = 2352;
      if (Equal(mode, "MODE1/2048")) dataTrack = 2048;
    } else if (Equal(command, "INDEX") && dataTrack != 0) {
      if (NextWord(line) != "01") continue;
      const std::optional<std::uint64_t> frames = Frames(NextWord(line));
      if (!frames) return std::nullopt;
      return CueDataTrack{file, dataTrack, *frames * dataTrack};
    }
  }
  return std::nullopt;
}

}  // namespace taloris::images
