// SPDX-License-Identifier: BSD-2-Clause
// Walking one reader over a file as the driver would, and reading the
// entries of `lsar -j`, for tests that compare a reader with a peer tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archive/compressor.hpp"
#include "support/support.hpp"

namespace testing_support {

struct ReaderListing {
  bool accepted = false;
  bool selfExtractor = false;
  std::uint64_t firstHeader = 0;       // HeaderPos after detection
  std::uint64_t headerAfterScan = 0;   // HeaderPos after ScanArchive
  std::string compressorName;          // after ScanArchive
  std::vector<taloris::EntryRecord> entries;
};

// Detection on the file's head (zero-filled to the detection size), the
// scan, then the entry walk. The walk is capped so a looping reader fails
// the test instead of hanging it.
inline ReaderListing WalkReader(taloris::CompressorObject& reader, const std::string& path,
                                std::size_t entryCap = 100000) {
  ReaderListing listing;
  const DetectionHead head = HeadOf(ReadFileBytes(path));
  reader.FileName = path;
  listing.accepted = reader.IsThisTypeFile(taloris::Bytes(head.bytes), head.count);
  listing.selfExtractor = reader.SelfExtractor;
  listing.firstHeader = reader.HeaderPos;
  if (!listing.accepted) return listing;
  reader.ScanArchive();
  listing.headerAfterScan = reader.HeaderPos;
  listing.compressorName = std::string(reader.CompressorName.View());
  reader.FindFirstEntry();
  while (!reader.LastEntry && listing.entries.size() < entryCap) {
    listing.entries.emplace_back();
    reader.GetEntry(listing.entries.back());
    reader.FindNextEntry();
  }
  return listing;
}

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
