// SPDX-License-Identifier: BSD-2-Clause
// The catalogue order: the arguments as given, each folder depth-first with
// its names sorted by their bytes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "taloris/catalog.hpp"

namespace taloris::catalog {
namespace {

using FileCallback = std::function<void(const std::string& path)>;
using MissingCallback = std::function<void(const std::string& path, const OpenError& error, bool argument)>;

// What a folder entry is, from the folder itself where the file system
// says so, otherwise from lstat (which never follows a link).
enum class NodeType : std::uint8_t { Folder, File, Other };

NodeType TypeOf(unsigned char dirent_type, const std::string& path) {
  switch (dirent_type) {
    case DT_DIR: return NodeType::Folder;
    case DT_REG: return NodeType::File;
    case DT_UNKNOWN: break;
    default: return NodeType::Other;
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return NodeType::Other;
  if (S_ISDIR(status.st_mode)) return NodeType::Folder;
  return S_ISREG(status.st_mode) ? NodeType::File : NodeType::Other;
}

// A folder's names, held in one text so that a folder of many files costs
// two allocations, not one per name.
struct FolderNames {
  struct Name {
    // The name's first eight bytes, the first the most significant, zeros
    // behind a shorter name: keys in this order are names in byte order,
    // up to names that share those bytes (no name holds a NUL).
    std::uint64_t key;
    std::uint32_t offset;
    std::uint32_t length;
    unsigned char type;
  };
  std::string text;
  std::vector<Name> names;

  std::string_view NameAt(const Name& name) const { return {text.data() + name.offset, name.length}; }
  bool Before(const Name& a, const Name& b) const {
    if (a.key != b.key) return a.key < b.key;
    return NameAt(a) < NameAt(b);  // char_traits<char> compares bytes unsigned
  }
};

std::uint64_t SortKey(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return key;
}

// Reads and sorts the names of the folder at `path`; false (with errno
// kept) when it cannot be read.
bool ReadFolder(const std::string& path, FolderNames& folder) {
  DIR* stream = ::opendir(path.c_str());
  if (stream == nullptr) return false;
  for (;;) {
    errno = 0;  // readdir leaves it alone at the end, sets it on failure
    const dirent* item = ::readdir(stream);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    folder.names.push_back({SortKey(name), static_cast<std::uint32_t>(folder.text.size()),
                            static_cast<std::uint32_t>(name.size()), item->d_type});
    folder.text += name;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(folder.names.begin(), folder.names.end(),
            [&](const FolderNames::Name& a, const FolderNames::Name& b) { return folder.Before(a, b); });
  return true;
}

// `path` names a folder; it is extended in place for each name and given
// back as it came. The folder is closed before anything below it is
// opened, so depth costs no descriptors.
void WalkFolder(std::string& path, bool recurse, const FileCallback& file, const MissingCallback& missing) {
  FolderNames folder;
  if (!ReadFolder(path, folder)) {
    // A folder that vanished since its parent was read is an unreadable
    // path, not a missing argument.
    missing(path, ErrorFromErrno(errno), false);
    return;
  }
  const std::size_t length = path.size();
  const bool separated = length > 0 && path.back() == '/';
  for (const FolderNames::Name& name : folder.names) {
    if (!separated) path += '/';
    path += folder.NameAt(name);
    switch (TypeOf(name.type, path)) {
      case NodeType::File: file(path); break;
      case NodeType::Folder:
        if (recurse) WalkFolder(path, recurse, file, missing);
        break;
      case NodeType::Other: break;
    }
    path.resize(length);
  }
}

}  // namespace

void WalkPaths(const std::vector<std::string>& arguments, bool recurse, const FileCallback& file,
               const MissingCallback& missing) {
  std::string path;
  for (const std::string& argument : arguments) {
    struct stat status {};
    if (::stat(argument.c_str(), &status) != 0) {
      missing(argument, ErrorFromErrno(errno), true);
    } else if (S_ISDIR(status.st_mode)) {
      path = argument;
      WalkFolder(path, recurse, file, missing);
    } else if (S_ISREG(status.st_mode)) {
      file(argument);
    }
  }
}

}  // namespace taloris::catalog
