// SPDX-License-Identifier: BSD-2-Clause
// An entry's data through the method table: read from the archive's file
// in chunks, decoded into a buffer of fixed size, each piece handed on and
// folded into the CRCs, and the end checked against what the header says.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "archive/compressor.hpp"
#include "library/lister_state.hpp"
#include "library/member_data.hpp"
#include "library/owned_sources.hpp"
#include "library/whole_archive.hpp"
#include "methods/crc.hpp"
#include "methods/table.hpp"
#include "taloris/member_data.hpp"

namespace taloris {
namespace {

using methods::Status;

constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kOutputChunk = 128 * 1024;

constexpr std::string_view kStatusTexts[] = {"ok",        "crc mismatch",  "size mismatch", "cut short",
                                             "encrypted", "not decoded",   "read error",    "stopped"};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

DataResult Result(DataStatus status, std::string_view method, std::string message = {}) {
  DataResult result;
  result.status = status;
  result.method = method;
  result.message = std::move(message);
  return result;
}

// What every way of decoding shares: each piece folded into the CRCs and
// handed to the sink, and the end checked against the header's size and CRC.
class DataCheck {
 public:
  DataCheck(const EntryFacts& facts, const DataSink& sink, std::string_view method)
      : facts_(facts), sink_(sink), method_(method) {
    crc_.want16 = facts.CrcBits == 16;
  }

  // False: the sink asks to stop.
  bool Take(const std::uint8_t* bytes, std::size_t size) {
    crc_.Update(bytes, size);
    decoded_ += size;
    return !sink_ || sink_(std::span<const std::uint8_t>(bytes, size));
  }
  std::uint64_t Decoded() const { return decoded_; }

  DataResult Ending(DataStatus status, std::string_view message = {}) const {
    DataResult result = Result(status, method_, std::string(message));
    result.crc32 = crc_.crc32;
    result.decoded = decoded_;
    return result;
  }

  // The stream's end: the size, then the stored CRC.
  DataResult Checked() const {
    if (decoded_ != facts_.OriginalSize) {
      return Ending(DataStatus::SizeMismatch, "it decodes to " + std::to_string(decoded_) + " bytes, not the stated " +
                                                  std::to_string(facts_.OriginalSize));
    }
    const std::uint32_t own = crc_.Own();
    DataResult result = Ending(own == facts_.Crc ? DataStatus::Ok : DataStatus::CrcMismatch);
    result.complete = true;
    if (result.status == DataStatus::CrcMismatch) {
      char text[64];
      std::snprintf(text, sizeof text, crc_.want16 ? "stored CRC %04X, decoded %04X" : "stored CRC %08X, decoded %08X",
                    facts_.Crc, own);
      result.message = text;
    }
    return result;
  }

 private:
  const EntryFacts& facts_;
  const DataSink& sink_;
  std::string_view method_;
  methods::MemberCrc crc_;
  std::uint64_t decoded_ = 0;
};

}  // namespace

struct DataScratch {
  DataScratch(platform::FileBackend& backend, const std::string& path) : file(backend, path) {}
  OpenFile file;
  // The reader of the whole archive, for the WholeArchive rows.
  std::unique_ptr<WholeArchiveSession> whole;
  std::unique_ptr<std::uint8_t[]> input = std::make_unique<std::uint8_t[]>(kInputChunk);
  std::unique_ptr<std::uint8_t[]> output = std::make_unique<std::uint8_t[]>(kOutputChunk);
};

void DataScratchFree::operator()(DataScratch* scratch) const { delete scratch; }

namespace {

// The decoding loop of a Stream row: input from the file, output through
// the check, until the decoder stops.
DataResult Decode(DataScratch& scratch, const EntryFacts& facts, methods::Decoder& decoder, DataCheck& check) {
  OpenFile& file = scratch.file;
  // What the file holds of the data: a file that ends inside it ends the
  // input there, and the decoder says whether it was cut short.
  const std::uint64_t size = file.Size();
  std::uint64_t position = facts.DataPos;
  std::uint64_t left = position > size ? 0 : std::min(facts.CompressedSize, size - position);
  std::uint8_t* const input = scratch.input.get();
  std::uint8_t* const output = scratch.output.get();
  methods::Buffers buffers;
  for (;;) {
    if (buffers.in_size == 0 && left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputChunk));
      const std::int64_t got = file.Backend().ReadAt(file.Handle(), input, want, position);
      if (got < 0) {
        return check.Ending(DataStatus::ReadError,
                            std::error_code(static_cast<int>(-got), std::generic_category()).message());
      }
      if (got == 0) left = 0;  // the file shrank under the read
      position += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
      buffers.in = input;
      buffers.in_size = static_cast<std::size_t>(got);
    }
    buffers.last_input = left == 0;
    buffers.out = output;
    buffers.out_size = kOutputChunk;
    const Status status = decoder.Decode(buffers);
    const std::size_t made = kOutputChunk - buffers.out_size;
    if (made > 0 && !check.Take(output, made)) return check.Ending(DataStatus::Stopped);
    switch (status) {
      case Status::Ok: continue;
      case Status::NeedInput:
        if (buffers.last_input && buffers.in_size == 0) return check.Ending(DataStatus::CutShort);
        continue;
      case Status::End: return check.Checked();
      case Status::PastSize: return check.Ending(DataStatus::SizeMismatch, "it decodes past its stated size");
      case Status::DataError: return check.Ending(DataStatus::CrcMismatch, decoder.Message());
      case Status::Memory: return check.Ending(DataStatus::NotDecoded, decoder.Message());
    }
  }
}

// A WholeArchive row: the entry through libarchive's reader, held to
// the stated size as a decoder is.
DataResult DecodeWhole(Archive::State& state, DataScratch& scratch, const EntryFacts& facts, DataCheck& check) {
  bool past = false;
  bool stopped = false;
  if (!scratch.whole) {
    const WholeReader kind = state.facts.kind == Kind::Rar ? WholeReader::Rar : WholeReader::Zip;
    scratch.whole = std::make_unique<WholeArchiveSession>(kind, state.under, state.handler->FileName);
  }
  const WholeArchiveResult read = scratch.whole->Read(
      state.walkIndex, facts.Name, facts.OriginalSize, state.handler->Solid,
      [&](const std::uint8_t* bytes, std::size_t size) {
        const std::uint64_t room = facts.OriginalSize - check.Decoded();
        past = size > room;
        stopped = !check.Take(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, room)));
        return !past && !stopped;
      });
  if (stopped) return check.Ending(DataStatus::Stopped);
  if (past) return check.Ending(DataStatus::SizeMismatch, "it decodes past its stated size");
  switch (read.end) {
    case WholeArchiveEnd::Done: return check.Checked();
    case WholeArchiveEnd::Stopped: return check.Ending(DataStatus::Stopped);
    case WholeArchiveEnd::Damaged: return check.Ending(DataStatus::CrcMismatch, read.message);
    case WholeArchiveEnd::CutShort: return check.Ending(DataStatus::CutShort, read.message);
    case WholeArchiveEnd::NotFound: return check.Ending(DataStatus::NotDecoded, read.message);
    case WholeArchiveEnd::ReadError: return check.Ending(DataStatus::ReadError, read.message);
  }
  return check.Ending(DataStatus::NotDecoded);
}

}  // namespace

// RAR keeps two compressed forms under the same method codes: from
// version 2.9 on, the table's codes are 0x100 above.
const methods::MethodRow* MethodRowOf(Kind kind, const EntryFacts& facts) {
  constexpr std::uint16_t kRarSecondForm = 29;
  std::uint32_t code = facts.MethodCode;
  if (kind == Kind::Rar && facts.MethodFlags >= kRarSecondForm && code != 0x30) code += 0x100;
  return methods::FindMethod(KindName(kind), code, Trimmed(facts.Method.View()));
}

std::string_view DataStatusText(DataStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

std::string Crc32Hex(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

DataResult Archive::ReadData(const DataSink& sink) {
  const EntryFacts& facts = state_->handler->Facts;
  const methods::MethodRow* row = MethodRowOf(state_->facts.kind, facts);
  const std::string_view method = row != nullptr ? row->name : Trimmed(facts.Method.View());
  // A folder holds no data.
  if (facts.Folder && facts.OriginalSize == 0 && facts.CompressedSize == 0) {
    DataResult result = Result(DataStatus::Ok, method);
    result.complete = true;
    return result;
  }
  if (facts.Encrypted) return Result(DataStatus::Encrypted, method);
  if (facts.Split()) return Result(DataStatus::NotDecoded, method, "its data goes on in another volume");
  if (row == nullptr || row->decoding == methods::Decoding::NotDecoded) return Result(DataStatus::NotDecoded, method);
  DataCheck check(facts, sink, method);
  if (row->decoding == methods::Decoding::Stream && facts.DataPos == kNoPosition) {
    return Result(DataStatus::NotDecoded, method);
  }
  // The file, the buffers and a whole archive's reader serve every entry
  // after the first.
  auto& scratch = state_->dataScratch;
  if (!scratch || !scratch->file.IsOpen()) scratch.reset(new DataScratch(state_->under, state_->handler->FileName));
  if (!scratch->file.IsOpen()) {
    return Result(DataStatus::ReadError, method,
                  std::error_code(scratch->file.Error(), std::generic_category()).message());
  }
  if (row->decoding == methods::Decoding::WholeArchive) return DecodeWhole(*state_, *scratch, facts, check);
  const methods::MemberInfo member{facts.OriginalSize, facts.CompressedSize, facts.MethodFlags};
  const std::unique_ptr<methods::Decoder> decoder = row->make(member);
  return Decode(*scratch, facts, *decoder, check);
}

}  // namespace taloris
