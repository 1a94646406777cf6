// SPDX-License-Identifier: BSD-2-Clause
// What the bytes of the catalogue's records hold (--test, --hash): each
// entry's data decoded once, checked and hashed; each file that a record
// is about measured and hashed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "taloris/catalog.hpp"
#include "taloris/member_data.hpp"

namespace taloris {
class Digests;      // library/digests.hpp
struct ByteSource;  // library/sources.hpp
}  // namespace taloris

namespace taloris::catalog {

class ContentReader {
 public:
  explicit ContentReader(const Options& options);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // Entries are decoded (Options::test or a hash asked for).
  bool ForEntries() const { return test_ || hash_.Any(); }
  // Files are measured and hashed (a hash asked for).
  bool ForFiles() const { return hash_.Any(); }

  // The data of the entry `archive`'s iteration stands on, decoded, and
  // counted into `counts`. Valid until the next call.
  const Content& OfEntry(Archive& archive, DataCounts& counts);
  // The whole of `source`: its size, time and hashes. Valid until the next
  // call.
  const Content& OfSource(const ByteSource& source);

 private:
  bool StartHashes();
  // Reads the file at `path` whole, a block at a time, into `take`; its
  // time into content_. False when it could not be read whole.
  template <typename Take>
  bool ReadFile(std::string_view path, const Take& take);
  const Content& Finished(bool hashed);

  bool test_;
  HashChoice hash_;
  std::unique_ptr<Digests> digests_;  // made at the first hash
  DataResult data_;
  HashValues hashes_;
  Content content_;
  std::vector<std::uint8_t> block_;
};

}  // namespace taloris::catalog
