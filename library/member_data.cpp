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
#include "library/owned_sources.hpp"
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

// The row of the entry's method. RAR keeps two compressed forms under the
// same method codes: from version 2.9 on, the table's codes are 0x100 above.
const methods::MethodRow* RowOf(Kind kind, const EntryFacts& facts) {
  constexpr std::uint16_t kRarSecondForm = 29;
  std::uint32_t code = facts.MethodCode;
  if (kind == Kind::Rar && facts.MethodFlags >= kRarSecondForm && code != 0x30) code += 0x100;
  return methods::FindMethod(KindName(kind), code, Trimmed(facts.Method.View()));
}

// The decoding loop: input from the file, output through the CRCs to the
// sink, until the decoder stops.
class DataReader {
 public:
  DataReader(OpenFile& file, const EntryFacts& facts, const DataSink& sink)
      : file_(file), facts_(facts), sink_(sink) {
    crc_.want16 = facts.CrcBits == 16;
  }

  DataResult Run(methods::Decoder& decoder, std::string_view method) {
    // What the file holds of the data: a file that ends inside it ends the
    // input there, and the decoder says whether it was cut short.
    const std::uint64_t size = file_.Size();
    position_ = facts_.DataPos;
    left_ = position_ > size ? 0 : std::min(facts_.CompressedSize, size - position_);
    const auto input = std::make_unique<std::uint8_t[]>(kInputChunk);
    const auto output = std::make_unique<std::uint8_t[]>(kOutputChunk);
    methods::Buffers buffers;
    for (;;) {
      if (buffers.in_size == 0 && left_ > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kInputChunk));
        const std::int64_t got = file_.Backend().ReadAt(file_.Handle(), input.get(), want, position_);
        if (got < 0) {
          return Result(DataStatus::ReadError, method,
                        std::error_code(static_cast<int>(-got), std::generic_category()).message());
        }
        if (got == 0) left_ = 0;  // the file shrank under the read
        position_ += static_cast<std::uint64_t>(got);
        left_ -= static_cast<std::uint64_t>(got);
        buffers.in = input.get();
        buffers.in_size = static_cast<std::size_t>(got);
      }
      buffers.last_input = left_ == 0;
      buffers.out = output.get();
      buffers.out_size = kOutputChunk;
      const Status status = decoder.Decode(buffers);
      const std::size_t made = kOutputChunk - buffers.out_size;
      if (made > 0) {
        crc_.Update(output.get(), made);
        if (sink_ && !sink_(std::span<const std::uint8_t>(output.get(), made))) {
          return Ending(DataStatus::Stopped, decoder, method);
        }
      }
      switch (status) {
        case Status::Ok: continue;
        case Status::NeedInput:
          if (buffers.last_input && buffers.in_size == 0) return Ending(DataStatus::CutShort, decoder, method);
          continue;
        case Status::End: return Checked(decoder, method);
        case Status::PastSize:
          return Ending(DataStatus::SizeMismatch, decoder, method, "it decodes past its stated size");
        case Status::DataError: return Ending(DataStatus::CrcMismatch, decoder, method, decoder.Message());
        case Status::Memory: return Ending(DataStatus::NotDecoded, decoder, method, decoder.Message());
      }
    }
  }

 private:
  DataResult Ending(DataStatus status, const methods::Decoder& decoder, std::string_view method,
                    std::string_view message = {}) {
    DataResult result = Result(status, method, std::string(message));
    result.crc32 = crc_.crc32;
    result.decoded = decoder.produced();
    return result;
  }

  // The stream's end: the size, then the stored CRC.
  DataResult Checked(const methods::Decoder& decoder, std::string_view method) {
    if (decoder.produced() != facts_.OriginalSize) {
      return Ending(DataStatus::SizeMismatch, decoder, method,
                    "it decodes to " + std::to_string(decoder.produced()) + " bytes, not the stated " +
                        std::to_string(facts_.OriginalSize));
    }
    const std::uint32_t own = crc_.Own();
    DataResult result = Ending(own == facts_.Crc ? DataStatus::Ok : DataStatus::CrcMismatch, decoder, method);
    result.complete = true;
    if (result.status == DataStatus::CrcMismatch) {
      char text[64];
      std::snprintf(text, sizeof text, crc_.want16 ? "stored CRC %04X, decoded %04X" : "stored CRC %08X, decoded %08X",
                    facts_.Crc, own);
      result.message = text;
    }
    return result;
  }

  OpenFile& file_;
  const EntryFacts& facts_;
  const DataSink& sink_;
  methods::MemberCrc crc_;
  std::uint64_t position_ = 0;
  std::uint64_t left_ = 0;
};

}  // namespace

std::string_view DataStatusText(DataStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

std::string Crc32Hex(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

DataResult Archive::ReadData(const DataSink& sink) {
  const EntryFacts& facts = state_->handler->Facts;
  const methods::MethodRow* row = RowOf(state_->facts.kind, facts);
  const std::string_view method = row != nullptr ? row->name : Trimmed(facts.Method.View());
  // A folder holds no data.
  if (facts.Folder && facts.OriginalSize == 0 && facts.CompressedSize == 0) {
    DataResult result = Result(DataStatus::Ok, method);
    result.complete = true;
    return result;
  }
  if (facts.Encrypted) return Result(DataStatus::Encrypted, method);
  if (row == nullptr || row->decoding != methods::Decoding::Stream || facts.DataPos == kNoPosition) {
    return Result(DataStatus::NotDecoded, method);
  }
  OpenFile file(state_->under, state_->handler->FileName);
  if (!file.IsOpen()) {
    return Result(DataStatus::ReadError, method, std::error_code(file.Error(), std::generic_category()).message());
  }
  const methods::MemberInfo member{facts.OriginalSize, facts.CompressedSize, facts.MethodFlags};
  const std::unique_ptr<methods::Decoder> decoder = row->make(member);
  return DataReader(file, facts, sink).Run(*decoder, method);
}

}  // namespace taloris
