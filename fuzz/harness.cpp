// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/harness.hpp"

#include <cerrno>
#include <memory>

#include "listing/listing.hpp"
#include "archive/registry.hpp"
#include "archive/text.hpp"
#include "library/lister_core.hpp"
#include "library/reader_table.hpp"
#include "library/readers.hpp"
#include "platform/file.hpp"
#include "platform/memory_files.hpp"
#include "programs/velquist/program.hpp"

namespace taloris::hardening {
namespace {

// The memory backend with a count of opens and reads and a cap on both:
// past the cap every open and read fails, which ends any walk that reads,
// so a runaway listing is reported instead of running on.
class CappedBackend final : public platform::FileBackend {
 public:
  void Start(const std::vector<std::uint8_t>& file) {
    memory_.Clear();
    memory_.AddFile(std::string(kArchivePath), file);
    opens_ = 0;
    reads_ = 0;
    cap_ = HandlerCallCap(file.size());
    capReached_ = false;
  }

  int Open(const std::string& path, int flags, platform::FileHandle& handle) override {
    if (++opens_ > cap_) return Refuse(EIO);
    return memory_.Open(path, flags, handle);
  }
  std::int64_t ReadAt(platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    if (++reads_ > cap_) return -Refuse(EIO);
    return memory_.ReadAt(handle, buffer, size, offset);
  }
  int Size(platform::FileHandle handle, std::uint64_t& size) override { return memory_.Size(handle, size); }
  void Close(platform::FileHandle handle) override { memory_.Close(handle); }

  std::uint64_t Opens() const { return opens_; }
  std::uint64_t Reads() const { return reads_; }
  bool CapReached() const { return capReached_; }
  const platform::MemoryFileBackend& Memory() const { return memory_; }

 private:
  int Refuse(int error) {
    capReached_ = true;
    return error;
  }

  platform::MemoryFileBackend memory_;
  std::uint64_t opens_ = 0;
  std::uint64_t reads_ = 0;
  std::uint64_t cap_ = 0;
  bool capReached_ = false;
};

CappedBackend backend;

// Detection's offer to one reader: the zero-filled head and the count read.
bool OfferHead(CompressorObject& reader, platform::FileLayer& files) {
  const auto head = std::make_unique<std::uint8_t[]>(kDetectBufferSize);
  std::uint32_t count = 0;
  {
    platform::BinaryFile file(files);
    if (file.Open(kArchivePath)) count = file.Read(head.get(), kDetectBufferSize);
  }
  count &= reader.Traits().countMask;
  if (files.IoResult().Take() != 0 || count == 0) return false;
  reader.FileName = kArchivePath;
  return reader.IsThisTypeFile(Bytes(head.get(), kDetectBufferSize), count);
}

ListingFacts List(const std::vector<std::uint8_t>& file, BuildProfile profile, CompressorObject* only) {
  ListingFacts facts;
  backend.Start(file);
  {
    ListerCore lister(TraitsOf(profile), backend, false, true);
    StringOut out(facts.output);
    CompressorObject* handler = only;
    if (only != nullptr) only->Bind({lister.Profile(), &lister.Files()});
    facts.accepted = only != nullptr ? OfferHead(*only, lister.Files()) : lister.DetectArchive(kArchivePath, handler);
    const std::uint64_t detectionOpens = backend.Opens();
    if (facts.accepted) {
      if (only == nullptr) facts.kind = KindOfSlot(lister.AcceptedSlot()).kind;
      ListArchive(*handler, out);
    }
    facts.handlerCalls = backend.Opens() - detectionOpens;
    // The reader outlives this lister.
    if (only != nullptr) only->Bind({});
  }
  facts.reads = backend.Reads();
  facts.capReached = backend.CapReached();
  for (const int flags : backend.Memory().OpenFlags()) {
    if (flags != platform::ReadOnlyOpenFlags()) facts.everyOpenReadOnly = false;
  }
  facts.allClosed = backend.Memory().OpenNow() == 0;
  return facts;
}

// C0 and C1 controls and DEL: what a terminal may act on; and the
// bidirectional controls, which reorder what a terminal shows (UTF-8 names
// holding them are shown through code page 437).
bool IsControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

ListingFacts ListThroughProgram(const std::vector<std::uint8_t>& file, BuildProfile profile) {
  return List(file, profile, nullptr);
}

ListingFacts ListWithReader(const std::vector<std::uint8_t>& file, BuildProfile profile,
                            CompressorObject& reader) {
  return List(file, profile, &reader);
}

CompressorObject* RegisteredReader(Kind kind) {
  // One instance of each reader for the fuzz targets' whole run.
  static Registry registry;
  if (registry.HandlerCount() == 0) RegisterReaders(registry, true);
  for (std::size_t slot = 0; slot < registry.HandlerCount(); ++slot) {
    if (KindOfSlot(slot).kind == kind) return registry.HandlerTable(slot);
  }
  return nullptr;
}

std::string MalformedOutput(std::string_view output) {
  for (std::size_t at = 0; at < output.size();) {
    const Utf8Sequence decoded = DecodeUtf8(output, at);
    if (decoded.length == 0) return "byte " + std::to_string(at) + " is not well-formed UTF-8";
    if (decoded.codePoint != U'\n' && IsControl(decoded.codePoint)) {
      return "byte " + std::to_string(at) + " is control character " + std::to_string(decoded.codePoint);
    }
    at += decoded.length;
  }
  if (!output.empty() && output.back() != '\n') return "the last line has no line end";
  return {};
}

std::string BrokenRule(const ListingFacts& facts, std::uint64_t fileSize) {
  if (facts.capReached) {
    return "the walk reached the cap of " + std::to_string(HandlerCallCap(fileSize)) + " opens or reads (" +
           std::to_string(facts.handlerCalls) + " handler calls, " + std::to_string(facts.reads) + " reads)";
  }
  if (!facts.everyOpenReadOnly) return "an open asked for more than read-only, non-blocking access";
  if (!facts.allClosed) return "a file was left open";
  if (const std::string malformed = MalformedOutput(facts.output); !malformed.empty()) {
    return "output: " + malformed;
  }
  return {};
}

}  // namespace taloris::hardening
