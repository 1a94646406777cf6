// SPDX-License-Identifier: BSD-2-Clause
#include "library/volume_set.hpp"

#include <cctype>
#include <optional>
#include <string>

namespace taloris {
namespace {

// A path cut at the dot of its extension: "dir/NAME" and "A01".
struct NameParts {
  std::string_view stem;
  std::string_view extension;
  bool found = false;
};

NameParts SplitExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {path, {}, false};
  return {path.substr(0, dot), path.substr(dot + 1), true};
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Digits short enough to count with: at most 9 of them.
std::uint32_t NumberOf(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

// `number` in at least `width` digits.
std::string Padded(std::uint32_t number, std::size_t width) {
  std::string text = std::to_string(number);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// A letter in the case of `model` (upper unless it is lower case).
char InCaseOf(char model, char letter) {
  return std::islower(static_cast<unsigned char>(model)) != 0
             ? static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))
             : static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

std::string InCaseOf(char model, std::string_view word) {
  std::string text;
  for (const char c : word) text += InCaseOf(model, c);
  return text;
}

// A letter and two digits: "A01", "r17".
bool IsLetterAndNumber(std::string_view extension, char letter) {
  return extension.size() == 3 && std::tolower(static_cast<unsigned char>(extension[0])) == letter &&
         AllDigits(extension.substr(1));
}

std::string Joined(std::string_view stem, std::string_view extension) {
  std::string path(stem);
  path += '.';
  path += extension;
  return path;
}

// Volume `index` of a set named in the DOS way: the first one ".<first>",
// then `letter` with two digits counted from `firstNumber`, the letters
// moving on after 99 (RAR: .R00 ... .R99, .S00 ...).
struct DosNaming {
  std::string_view first;  // "arj", "rar"
  char letter;             // 'a', 'r'
  std::uint32_t firstNumber;
};

std::optional<std::uint32_t> DosIndex(const DosNaming& naming, std::string_view extension) {
  if (EqualsIgnoringCase(extension, naming.first)) return 0;
  for (char letter = naming.letter; letter <= 'z'; ++letter) {
    if (!IsLetterAndNumber(extension, letter)) continue;
    const std::uint32_t number = NumberOf(extension.substr(1)) + 100 * static_cast<std::uint32_t>(letter - naming.letter);
    if (number < naming.firstNumber) return std::nullopt;
    return number - naming.firstNumber + 1;
  }
  return std::nullopt;
}

std::string DosName(const DosNaming& naming, std::string_view stem, char model, std::uint32_t index) {
  if (index == 0) return Joined(stem, InCaseOf(model, naming.first));
  const std::uint32_t number = index - 1 + naming.firstNumber;
  const auto letter = static_cast<char>(naming.letter + number / 100);
  if (letter > 'z') return {};
  return Joined(stem, InCaseOf(model, letter) + Padded(number % 100, 2));
}

void PlaceByDosNaming(const DosNaming& naming, std::string_view path, VolumePlace& place) {
  const NameParts parts = SplitExtension(path);
  if (!parts.found) return;
  place.index = DosIndex(naming, parts.extension);
  if (!place.index) return;
  const char model = parts.extension[0];
  place.set = DosName(naming, parts.stem, model, 0);
  if (*place.index > 0) place.previous = DosName(naming, parts.stem, model, *place.index - 1);
  place.next = DosName(naming, parts.stem, model, *place.index + 1);
}

// RAR's newer naming: NAME.part1.rar, NAME.part2.rar ... (the number's
// width kept). True when `path` follows it.
bool PlaceByPartNaming(std::string_view path, VolumePlace& place) {
  const NameParts outer = SplitExtension(path);
  if (!outer.found || !EqualsIgnoringCase(outer.extension, "rar")) return false;
  const NameParts inner = SplitExtension(outer.stem);
  constexpr std::string_view kPart = "part";
  if (!inner.found || inner.extension.size() <= kPart.size() || inner.extension.size() > kPart.size() + 9 ||
      !EqualsIgnoringCase(inner.extension.substr(0, kPart.size()), kPart)) {
    return false;
  }
  const std::string_view digits = inner.extension.substr(kPart.size());
  if (!AllDigits(digits) || NumberOf(digits) == 0) return false;
  const std::uint32_t number = NumberOf(digits);
  const std::string_view part = inner.extension.substr(0, kPart.size());
  const auto name = [&](std::uint32_t n) {
    return Joined(Joined(inner.stem, std::string(part) + Padded(n, digits.size())), outer.extension);
  };
  place.index = number - 1;
  place.set = name(1);
  if (number > 1) place.previous = name(number - 1);
  place.next = name(number + 1);
  return true;
}

constexpr DosNaming kArjNaming{"arj", 'a', 1};
constexpr DosNaming kRarNaming{"rar", 'r', 0};

// RAR's older naming, NAME.RAR, NAME.R00 ...: a .Rnn name is always one
// of it; a .RAR name only when the header does not say the newer naming
// (a volume NAME_part1.rar, renamed, is not NAME_part1.R00's first).
void PlaceByOlderRarNaming(std::string_view path, const CompressorObject& reader, VolumePlace& place) {
  const NameParts parts = SplitExtension(path);
  if (reader.NewVolumeNames && EqualsIgnoringCase(parts.extension, "rar")) return;
  PlaceByDosNaming(kRarNaming, path, place);
}

}  // namespace

VolumePlace VolumePlaceOf(Kind kind, std::string_view fileName, const CompressorObject& reader) {
  VolumePlace place;
  place.more = reader.MoreVolumes;
  switch (kind) {
    case Kind::Arj:
      // The last volume has no flag of its own: a later volume's name marks it.
      PlaceByDosNaming(kArjNaming, fileName, place);
      place.in_set = reader.MoreVolumes || (place.index && *place.index > 0);
      break;
    case Kind::Rar:
      place.in_set = reader.Volume;
      if (place.in_set && !PlaceByPartNaming(fileName, place)) PlaceByOlderRarNaming(fileName, reader, place);
      // A first volume by another name is the set's name itself.
      if (place.in_set && !place.index && reader.FirstVolume) place.index = 0, place.set = fileName;
      break;
    default:
      break;
  }
  if (!place.in_set) return {};
  return place;
}

}  // namespace taloris
