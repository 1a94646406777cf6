// SPDX-License-Identifier: BSD-2-Clause
#include "platform/dirsearch.hpp"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace taloris::platform {
namespace {

// Only ASCII letters change, whatever the locale; the bytes of a multi-byte UTF-8 character
// compare exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// Iterative glob match with one back-tracking point: linear in practice and
// never recursive, whatever the pattern.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      // Lets the last '*' take one more byte of the name and tries again. "*AB" against "AAB"
      // matches the first A, fails on the second, comes here, sets `n` to 1 and then succeeds.
      // Earlier stars need no retry, since the later one can absorb whatever they could.
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::vector<std::string> ReadFolder(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives the same empty list as one without entries.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::string_view DirectoryPart(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  // The separator stays in the result, so "a/b.zip" gives "a/" and FindFirst can append a name
  // directly.
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

std::string SystemFolder(std::string_view directoryPart) {
  std::string result(directoryPart);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "NAME.*" also matches "NAME", and "*.*" matches every name.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         GlobMatch(pattern.substr(0, pattern.size() - 2), name);
}

bool DirectorySearch::FindFirst(std::string_view pattern) {
  // Ends the life of any reference that Name() gave out before.
  names_.clear();
  current_ = 0;
  const std::string_view folder = DirectoryPart(pattern);
  const std::string_view last = pattern.substr(folder.size());
  if (last.empty()) return false;
  const std::string systemFolder = SystemFolder(folder);

  if (!HasWildcards(last)) {
    struct stat info {};
    // An entry spelled exactly so wins alone, even if others differ from it only in case. lstat
    // does not follow a link, so a link whose target is missing counts as well. On failure the
    // folder is scanned without regard to case, which may give several matches.
    if (::lstat((systemFolder + std::string(last)).c_str(), &info) == 0) {
      names_.emplace_back(last);
      return true;
    }
  }
  for (std::string& name : ReadFolder(systemFolder)) {
    const bool matches = HasWildcards(last) ? MatchesPattern(last, name) : EqualIgnoringCase(last, name);
    if (matches) names_.push_back(std::move(name));
  }
  std::sort(names_.begin(), names_.end());
  return !names_.empty();
}

bool DirectorySearch::FindNext() {
  if (current_ + 1 >= names_.size()) {
    // Stays on the last match, so Name() remains usable after false; when the search found
    // nothing, Name() must not be called.
    current_ = names_.empty() ? 0 : names_.size() - 1;
    return false;
  }
  ++current_;
  return true;
}

}  // namespace taloris::platform
