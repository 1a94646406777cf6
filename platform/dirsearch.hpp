// SPDX-License-Identifier: BSD-2-Clause
// Directory search and path split.
//
// A search pattern's directory part (up to and including its last '/' or
// '\') names the folder to read; its last component is matched against each
// name, ignoring ASCII case, with '*' for any run and '?' for one character.
// As on DOS, a pattern ending in ".*" also matches names without a dot.
// Matches come in byte order of their names, so every run lists the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taloris::platform {

// The directory part of a path: up to and including its last '/' or '\'.
std::string_view DirectoryPart(std::string_view path);

// A search pattern's directory part as the system reads it: '\' taken as
// '/'. Only a pattern's text reads '\' so; a name the search returns is
// an ordinary name, whatever bytes it holds.
std::string SystemFolder(std::string_view directoryPart);

// Case-insensitive wildcard match of one name against one pattern.
bool MatchesPattern(std::string_view pattern, std::string_view name);

class DirectorySearch {
 public:
  // Starts a search; false when nothing matches. Files and folders alike
  // are offered (detection refuses what is not a file), which is what both
  // builds' attribute masks ask for.
  bool FindFirst(std::string_view pattern);
  bool FindNext();
  // The name of the current match.
  const std::string& Name() const { return names_[current_]; }

 private:
  std::vector<std::string> names_;
  std::size_t current_ = 0;
};

}  // namespace taloris::platform
