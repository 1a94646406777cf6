// SPDX-License-Identifier: BSD-2-Clause
// The order an image is walked in, as a folder on disk is: depth first,
// the names of each folder sorted by their bytes, a folder's contents
// right after it. A reader reads one folder at a time into items; only
// the folders on the way down are held.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "images/image.hpp"

namespace taloris::images {

template <class Place>
struct TreeItem {
  enum class What : std::uint8_t { File, Folder, Problem };
  What what = What::File;
  ImageFile file;  // path, stored path and, for files, extents
  Place folder{};  // What::Folder: where its contents are
  std::string reason;  // What::Problem
};

// `read(folder, items)` appends the items of one folder (problems with
// the folder itself too); `rootRead()` is called once the root's items are
// read, before any is visited.
template <class Folder, class Read, class RootRead = void (*)()>
void WalkTree(const Folder& root, Read read, ImageVisitor& visitor, RootRead rootRead = [] {}) {
  using Item = TreeItem<Folder>;
  struct Level {
    std::vector<Item> items;
    std::size_t next = 0;
  };
  const auto load = [&](const Folder& folder, Level& level) {
    read(folder, level.items);
    std::stable_sort(level.items.begin(), level.items.end(),
                     [](const Item& a, const Item& b) { return a.file.path < b.file.path; });
  };
  std::vector<Level> stack(1);
  load(root, stack.back());
  rootRead();
  while (!stack.empty() && !visitor.Stopped()) {
    if (stack.back().next == stack.back().items.size()) {
      stack.pop_back();
      continue;
    }
    Item item = std::move(stack.back().items[stack.back().next++]);
    switch (item.what) {
      case Item::What::File: visitor.OnFile(item.file); break;
      case Item::What::Problem: visitor.OnProblem(item.file, item.reason); break;
      case Item::What::Folder:
        item.file.folder = true;
        visitor.OnFile(item.file);
        stack.emplace_back();
        load(item.folder, stack.back());
        break;
    }
  }
}

}  // namespace taloris::images
