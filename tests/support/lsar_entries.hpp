// SPDX-License-Identifier: BSD-2-Clause
// The entries of `lsar -j`, and its texts as the listing shows them, for
// tests that compare a reader with that peer tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace testing_support {

// One entry of `lsar -j`: each "Key": value pair, strings unquoted with
// their \uXXXX escapes (ASCII only) decoded, numbers as written.
using LsarEntry = std::map<std::string, std::string>;

inline std::vector<LsarEntry> LsarEntries(const std::string& path) {
  const CommandResult result = RunShell("TZ=UTC lsar -j '" + path + "' 2>/dev/null");
  std::vector<LsarEntry> entries;
  const std::size_t contents = result.output.find("\"lsarContents\"");
  if (contents == std::string::npos) return entries;
  const std::size_t end = result.output.find("\"lsarEncoding\"", contents);
  const std::string text = result.output.substr(contents, end - contents);
  static const std::regex kObject(R"(\{([^{}]*)\})");
  static const std::regex kPair(R"re("(\w+)": ("((?:[^"\\]|\\.)*)"|[-0-9.]+))re");
  static const std::regex kEscape(R"(\\u00([0-9a-fA-F]{2}))");
  for (auto object = std::sregex_iterator(text.begin(), text.end(), kObject); object != std::sregex_iterator();
       ++object) {
    const std::string body = (*object)[1];
    LsarEntry entry;
    for (auto pair = std::sregex_iterator(body.begin(), body.end(), kPair); pair != std::sregex_iterator(); ++pair) {
      std::string value = (*pair)[3].matched ? std::string((*pair)[3]) : std::string((*pair)[2]);
      std::string decoded;
      std::smatch escape;
      while (std::regex_search(value, escape, kEscape)) {
        decoded += escape.prefix();
        decoded += static_cast<char>(std::stoi(escape[1], nullptr, 16));
        value = escape.suffix();
      }
      entry[(*pair)[1]] = decoded + value;
    }
    entries.push_back(entry);
  }
  return entries;
}

// lsar's "YYYY-MM-DD HH:MM:SS +0000" as the listing's "HH:MM:SS DD-Mon-YYYY".
inline std::string LsarDateToListing(const std::string& date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (date.size() < 19) return "?";
  const int month = std::stoi(date.substr(5, 2));
  if (month < 1 || month > 12) return "?";
  return date.substr(11, 8) + " " + date.substr(8, 2) + "-" + kMonths[month - 1] + "-" + date.substr(0, 4);
}

// A 16-bit CRC, given in decimal, as the listing shows it.
inline std::string Crc16Text(const std::string& decimal) {
  char text[9];
  std::snprintf(text, sizeof text, "%04X    ", static_cast<unsigned>(std::stoul(decimal)) & 0xFFFFu);
  return text;
}

}  // namespace testing_support
