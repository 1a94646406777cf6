// SPDX-License-Identifier: BSD-2-Clause
// Archives and bytes of the catalogue's byte sources.
#include "library/sources.hpp"

#include "library/member_data.hpp"
#include "methods/table.hpp"

#include <utility>

#include "library/deep_sfx.hpp"
#include "library/lister_state.hpp"
#include "library/owned_sources.hpp"
#include "platform/memory_source.hpp"

namespace taloris {

ByteSource ByteSource::OfMember(const nesting::ReachedMember& reached, std::string_view name) {
  if (reached.inPlace) return InWindow(reached.host->Backend(), reached.host->Handle(), std::span(&reached.extent, 1), name);
  // Held in memory, the bytes are read there; in a temporary file, through
  // the spool.
  if (!reached.spool->InFile()) return InMemory(reached.spool->InMemory(), name);
  return InWindow(*reached.spool, 0, std::span(&reached.extent, 1), name);
}

const EntryFacts& OpenedArchive::CurrentFacts() const { return state_->handler->Facts; }

MemberPlace OpenedArchive::CurrentMember() const {
  const Archive::State& state = *state_;
  const EntryFacts& facts = state.handler->Facts;
  MemberPlace place;
  place.backend = &state.under;
  place.path = state.handler->FileName;
  nesting::Member& member = place.member;
  member.dataPos = facts.DataPos;
  member.compressedSize = facts.CompressedSize;
  member.originalSize = facts.OriginalSize;
  member.crc = facts.Crc;
  // Encrypted data is no member's bytes, stored or not.
  member.stored = facts.Stored && facts.DataPos != kNoPosition && !facts.Encrypted;
  member.encrypted = facts.Encrypted;
  constexpr std::uint32_t kZipDeflate = 8;
  const bool readable = facts.DataPos != kNoPosition && !facts.Encrypted && !facts.Split();
  member.zipDeflate = readable && state.facts.kind == Kind::Zip && facts.MethodCode == kZipDeflate;
  // Every other method a decoder undoes in sequence.
  const methods::MethodRow* row = MethodRowOf(state.facts.kind, facts);
  if (readable && !member.stored && !member.zipDeflate && row != nullptr &&
      row->decoding == methods::Decoding::Stream) {
    member.method = row;
    member.methodFlags = facts.MethodFlags;
    member.crcBits = facts.CrcBits;
  }
  return place;
}

SourceBytes::SourceBytes(const ByteSource& source, platform::FileBackend& disk, int more_flags) {
  switch (source.where) {
    case ByteSource::Where::Disk: {
      open_error_ = disk.Open(std::string(source.path), platform::ReadOnlyOpenFlags() | more_flags, handle_);
      if (open_error_ != 0) return;
      backend_ = &disk;
      if (disk.Size(handle_, size_) != 0) Close();
      return;
    }
    case ByteSource::Where::Memory: own_ = std::make_unique<platform::MemorySource>(source.bytes); break;
    case ByteSource::Where::Window:
      own_ = std::make_unique<platform::ExtentSource>(*source.under, source.handle, source.extents);
      break;
  }
  backend_ = own_.get();
  handle_ = 0;
  backend_->Size(handle_, size_);
}

SourceBytes::~SourceBytes() { Close(); }

void SourceBytes::Close() {
  if (backend_ != nullptr && !own_) backend_->Close(handle_);
  backend_ = nullptr;
}

SourceLister::SourceLister(BuildProfile profile, ListerOptions options, Files files)
    : state_(files == Files::Walked
                 ? std::make_unique<Lister::State>(profile, options, platform::WalkedPosixFileBackend(), true)
                 : std::make_unique<Lister::State>(profile, options)) {}
SourceLister::SourceLister(SourceLister&&) noexcept = default;
SourceLister::~SourceLister() = default;

BuildProfile SourceLister::Profile() const { return state_->publicProfile; }

bool SourceLister::SetNameEncoding(std::string_view name) { return state_->names.Choose(name); }

const NameEncoding& SourceLister::Names() const { return state_->names; }

OpenedArchive SourceLister::Open(const ByteSource& source) {
  Archive::State* opened = nullptr;
  OpenResult result = [&] {
    switch (source.where) {
      case ByteSource::Where::Disk: return state_->OpenPath(source.path, &opened);
      case ByteSource::Where::Memory:
        return OpenOwn(std::make_unique<platform::MemorySource>(source.bytes), false, source.name, &opened);
      case ByteSource::Where::Window: break;
    }
    // Reads of a window are system calls: a read-ahead block goes in front.
    return OpenOwn(std::make_unique<platform::ExtentSource>(*source.under, source.handle, source.extents), true,
                   source.name, &opened);
  }();
  return OpenedArchive(std::move(result), opened);
}

OpenResult SourceLister::OpenOwn(std::unique_ptr<platform::FileBackend> source, bool cached, std::string_view name,
                                 Archive::State** opened) {
  if (!sources_) {
    sources_ = std::make_unique<ListerCore>(state_->core.Profile(), *source, cached, state_->options.other_kinds);
  }
  OpenResult result = Lister::State::OpenOwnSource(*sources_, std::move(source), cached, name, state_->options, opened);
  if (result) result->SetNameEncoding(state_->names);
  return result;
}

OpenedArchive SourceLister::OpenProgramArchive(const ByteSource& source) {
  const BuildProfile profile = Profile();
  const ListerOptions& options = state_->options;
  Archive::State* opened = nullptr;
  OpenResult result = [&] {
    switch (source.where) {
      case ByteSource::Where::Disk:
        return OpenArchiveInProgram(platform::PosixFileBackend(), std::string(source.path), profile, options, &opened);
      case ByteSource::Where::Memory:
        return OpenArchiveInProgram(std::make_unique<platform::MemorySource>(source.bytes), std::string(source.name),
                                    profile, options, &opened);
      case ByteSource::Where::Window: break;
    }
    return OpenArchiveInProgram(std::make_unique<platform::ExtentSource>(*source.under, source.handle, source.extents),
                                std::string(source.name), profile, options, &opened);
  }();
  return OpenedArchive(std::move(result), opened);
}

std::unique_ptr<SourceBytes> SourceLister::Bytes(const ByteSource& source) {
  return std::make_unique<SourceBytes>(source, state_->core.Files().Backend());
}

void SourceLister::ReleaseUnrecognised() { state_->core.Files().ReleaseKeptFile(); }

}  // namespace taloris
