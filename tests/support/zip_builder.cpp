// SPDX-License-Identifier: BSD-2-Clause
#include "support/zip_builder.hpp"

namespace testing_support {
namespace {

// Keeps the low 32 bits only, so a size of 0x100000005 is stored as 5; a Zip64 member needs its
// stored fields set explicitly.
std::uint32_t U32Of(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t U16Of(std::size_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

void AppendZipLocal(ByteBuilder& out, const ZipMember& member) {
  // Choosing a descriptor does not touch the flags: a member meant to be read as deferred must
  // carry bit 3 (0x0008) in `flags` itself.
  const bool deferred = member.descriptor != ZipDescriptor::None;
  out.U32(kZipLocalSignature).U16(member.versionNeeded).U16(member.flags).U16(member.method);
  out.U16(member.time).U16(member.date).U32(deferred ? 0 : member.crc);
  // An explicit stored value wins even over the deferred zero, and the same value goes into both
  // size fields.
  out.U32(member.localSizesStored.value_or(deferred ? 0 : U32Of(member.CompressedSize())));
  out.U32(member.localSizesStored.value_or(deferred ? 0 : U32Of(member.OriginalSize())));
  out.U16(U16Of(member.name.size())).U16(U16Of(member.localExtra.size()));
  out.Text(member.name).Append(member.localExtra).Text(member.data);
  switch (member.descriptor) {
    case ZipDescriptor::None: break;
    case ZipDescriptor::Plain:
      out.U32(member.crc).U32(U32Of(member.CompressedSize())).U32(U32Of(member.OriginalSize()));
      break;
    case ZipDescriptor::Signed:
      out.U32(kZipDescriptorSignature).U32(member.crc);
      out.U32(U32Of(member.CompressedSize())).U32(U32Of(member.OriginalSize()));
      break;
    // The sizes go out uncut here: 4 + 4 + 8 + 8 = 24 bytes.
    case ZipDescriptor::Signed64:
      out.U32(kZipDescriptorSignature).U32(member.crc).U64(member.CompressedSize()).U64(member.OriginalSize());
      break;
  }
}

void AppendZipCentral(ByteBuilder& out, const ZipMember& member, std::uint64_t localOffset) {
  out.U32(kZipCentralSignature).U16(member.versionMadeBy).U16(member.versionNeeded);
  out.U16(member.centralFlags.value_or(member.flags));
  // The CRC is written even for a member with a descriptor, whose local header holds zero in its
  // place.
  out.U16(member.method).U16(member.time).U16(member.date).U32(member.crc);
  out.U32(member.centralSizesStored.value_or(U32Of(member.CompressedSize())));
  out.U32(member.centralSizesStored.value_or(U32Of(member.OriginalSize())));
  out.U16(U16Of(member.name.size())).U16(U16Of(member.centralExtra.size()));
  out.U16(0).U16(0).U16(0).U32(member.externalAttributes);  // comment length, disk, internal attributes
  out.U32(member.centralOffsetStored.value_or(U32Of(localOffset)));
  out.Text(member.name).Append(member.centralExtra);
}

void AppendZipEnd(ByteBuilder& out, std::uint16_t entries, std::uint32_t directorySize,
                  std::uint32_t directoryOffset, std::uint16_t commentLength) {
  // Both disk numbers are zero, and the entry count is written twice, for this disk and for the
  // whole archive. Only the comment's length is written, so a caller giving one appends the text
  // itself.
  out.U32(kZipEndSignature).U16(0).U16(0).U16(entries).U16(entries);
  out.U32(directorySize).U32(directoryOffset).U16(commentLength);
}

void AppendZip64End(ByteBuilder& out, std::uint64_t entries, std::uint64_t directorySize,
                    std::uint64_t directoryOffset) {
  // The record's size counts what follows the size field: 44 bytes.
  out.U32(kZip64EndSignature).U64(44).U16(45).U16(45).U32(0).U32(0);
  out.U64(entries).U64(entries).U64(directorySize).U64(directoryOffset);
}

void AppendZip64Locator(ByteBuilder& out, std::uint64_t zip64EndOffset) {
  // The end record lies on disk 0, of 1 disk in total.
  out.U32(kZip64LocatorSignature).U32(0).U64(zip64EndOffset).U32(1);
}

std::vector<std::uint8_t> Zip64Block(const std::vector<std::uint64_t>& fields) {
  ByteBuilder block;
  // The size leaves out the 4 bytes of id and size: two fields give 16, in a block of 20 bytes.
  block.U16(0x0001).U16(U16Of(8 * fields.size()));
  for (const std::uint64_t field : fields) block.U64(field);
  return block.bytes();
}

ZipLayout LayOutZip(const std::vector<ZipMember>& members, const ZipLayoutOptions& options) {
  ZipLayout layout;
  ByteBuilder out;
  out.Append(ExeStub(options.stubSize));
  for (const ZipMember& member : members) {
    // The subtraction is unsigned, so `offsetBase` must not exceed the stub's size. With both at
    // 512 the first member is stored at offset 0, while `directoryAt` and `endAt` remain positions
    // in the file.
    layout.localOffsets.push_back(out.size() - options.offsetBase);
    AppendZipLocal(out, member);
  }
  layout.directoryAt = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) AppendZipCentral(out, members[i], layout.localOffsets[i]);
  layout.endAt = out.size();
  // The count is cut to 16 bits, so 65536 members would be stored as 0.
  AppendZipEnd(out, static_cast<std::uint16_t>(members.size()), U32Of(layout.endAt - layout.directoryAt),
               U32Of(layout.directoryAt - options.offsetBase));
  layout.bytes = out.bytes();
  return layout;
}

}  // namespace testing_support
