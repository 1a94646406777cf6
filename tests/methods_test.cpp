// SPDX-License-Identifier: BSD-2-Clause
// The decoders of methods/ on their own: the table's rows, the checksums'
// check values, and each decoder fed in every chunking, held to the stated
// size, and ended by a stream that is cut or goes on too long.
#include <gtest/gtest.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "methods/crc.hpp"
#include "methods/table.hpp"

namespace {

using taloris::methods::Buffers;
using taloris::methods::Decoding;
using taloris::methods::FindMethod;
using taloris::methods::MemberInfo;
using taloris::methods::MethodRow;
using taloris::methods::Methods;
using taloris::methods::Status;
using Bytes = std::vector<std::uint8_t>;

// Plain text with repeats and every byte value, so that every decoder
// meets matches, literals and long runs.
Bytes SampleText(std::size_t size) {
  Bytes text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    const std::size_t pick = (state >> 16) % 4;
    if (pick == 0) {
      text.push_back(static_cast<std::uint8_t>(state >> 8));
    } else if (pick == 1) {
      text.insert(text.end(), 40, static_cast<std::uint8_t>('x'));
    } else {
      const char* word = pick == 2 ? "the quick brown fox " : "jumps over the lazy dog\n";
      text.insert(text.end(), word, word + std::char_traits<char>::length(word));
    }
  }
  text.resize(size);
  return text;
}

Bytes RawDeflate(const Bytes& plain) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes packed(deflateBound(&stream, plain.size()));
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

Bytes Bzip2(const Bytes& plain) {
  Bytes packed(plain.size() + plain.size() / 100 + 600);
  unsigned size = static_cast<unsigned>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                     const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                     static_cast<unsigned>(plain.size()), 1, 0, 0),
            BZ_OK);
  packed.resize(size);
  return packed;
}

// ZIP's LZMA: the encoder's version (two bytes), the size of the
// properties (5, two bytes), the properties, then the raw stream with an
// end mark.
Bytes ZipLzma(const Bytes& plain) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.dict_size = 1 << 16;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  Bytes packed = {9, 20, 5, 0, 0, 0, 0, 0, 0};
  std::uint32_t propertiesSize = 0;
  EXPECT_EQ(lzma_properties_size(&propertiesSize, &filters[0]), LZMA_OK);
  lzma_filter withProperties = filters[0];
  EXPECT_EQ(lzma_properties_encode(&withProperties, packed.data() + 4), LZMA_OK);
  packed.resize(9 + plain.size() + plain.size() / 2 + 1024);
  stream.next_in = plain.data();
  stream.avail_in = plain.size();
  stream.next_out = packed.data() + 9;
  stream.avail_out = packed.size() - 9;
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  packed.resize(9 + stream.total_out);
  lzma_end(&stream);
  return packed;
}

struct Decoded {
  Status status = Status::Ok;
  Bytes bytes;
  bool cut = false;  // it wanted input after the last
};

// Feeds `packed` to the row's decoder `inChunk` bytes at a time into
// `outChunk` bytes of room, as the library does, until it stops.
Decoded Decode(const MethodRow& row, const MemberInfo& member, const Bytes& packed, std::size_t inChunk,
               std::size_t outChunk) {
  auto decoder = row.make(member);
  Decoded result;
  Bytes room(outChunk);
  std::size_t fed = 0;
  Buffers buffers;
  for (int calls = 0; calls < 10'000'000; ++calls) {
    if (buffers.in_size == 0 && fed < packed.size()) {
      const std::size_t take = std::min(inChunk, packed.size() - fed);
      buffers.in = packed.data() + fed;
      buffers.in_size = take;
      fed += take;
    }
    buffers.last_input = fed == packed.size();
    buffers.out = room.data();
    buffers.out_size = room.size();
    result.status = decoder->Decode(buffers);
    result.bytes.insert(result.bytes.end(), room.data(), buffers.out);
    if (result.status == Status::NeedInput && buffers.last_input && buffers.in_size == 0) {
      result.cut = true;
      return result;
    }
    if (result.status != Status::Ok && result.status != Status::NeedInput) return result;
  }
  ADD_FAILURE() << "the decoder never stopped";
  return result;
}

const MethodRow& Row(std::string_view kind, std::uint32_t code, std::string_view text = {}) {
  const MethodRow* row = FindMethod(kind, code, text);
  EXPECT_NE(row, nullptr) << kind << " " << code << " " << text;
  static const MethodRow none{};
  return row != nullptr ? *row : none;
}

TEST(MethodTable, EveryRowIsFoundAndStreamRowsHaveADecoder) {
  std::set<std::tuple<std::string_view, std::uint32_t, std::string_view>> seen;
  for (const MethodRow& row : Methods()) {
    EXPECT_TRUE(seen.emplace(row.kind, row.code, row.text).second) << "two rows for " << row.kind << " " << row.code;
    EXPECT_EQ(FindMethod(row.kind, row.code, row.text), &row) << row.name;
    EXPECT_EQ(row.decoding == Decoding::Stream, row.make != nullptr) << row.kind << " " << row.name;
    EXPECT_FALSE(row.name.empty());
  }
  EXPECT_EQ(FindMethod("ZIP", 77, ""), nullptr);
  EXPECT_EQ(FindMethod("LHA", 0, "-lhx-"), nullptr);
}

TEST(MethodCrc, CheckValuesOfBothPolynomials) {
  // The catalogued check values of CRC-32 and of CRC-16/ARC for "123456789".
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(taloris::methods::Crc32(0, bytes, check.size()), 0xCBF43926u);
  EXPECT_EQ(taloris::methods::Crc16(0, bytes, check.size()), 0xBB3Du);
  // Fed in pieces of every length, the running value is the same.
  const Bytes text = SampleText(1000);
  const std::uint16_t whole = taloris::methods::Crc16(0, text.data(), text.size());
  for (std::size_t split = 0; split <= 17; ++split) {
    std::uint16_t crc = taloris::methods::Crc16(0, text.data(), split);
    crc = taloris::methods::Crc16(crc, text.data() + split, text.size() - split);
    EXPECT_EQ(crc, whole) << split;
  }
}

// A packed stream of one method, made here by its own library.
struct LibraryCase {
  const char* label;
  std::string_view kind;
  std::uint32_t code;
  Bytes (*pack)(const Bytes&);
};

Bytes Identity(const Bytes& plain) { return plain; }

const LibraryCase kLibraryCases[] = {
    {"stored", "ZIP", 0, Identity},
    {"deflate", "ZIP", 8, RawDeflate},
    {"bzip2", "ZIP", 12, Bzip2},
    {"LZMA", "ZIP", 14, ZipLzma},
};

TEST(MethodDecoders, LibraryStreamsInEveryChunking) {
  const Bytes plain = SampleText(300'000);
  for (const LibraryCase& c : kLibraryCases) {
    const Bytes packed = c.pack(plain);
    const MethodRow& row = Row(c.kind, c.code);
    const MemberInfo member{plain.size(), packed.size(), 0};
    for (const auto& [in, out] : {std::pair<std::size_t, std::size_t>{1, 7}, {4096, 1}, {65536, 65536}, {1 << 20, 1 << 20}}) {
      // libbz2 and liblzma byte by byte are slow, not wrong.
      if (in == 1 && plain.size() > 100'000 && c.code >= 12) continue;
      const Decoded decoded = Decode(row, member, packed, in, out);
      EXPECT_EQ(decoded.status, Status::End) << c.label << " in " << in << " out " << out;
      EXPECT_TRUE(decoded.bytes == plain) << c.label << " in " << in << " out " << out;
    }
  }
}

TEST(MethodDecoders, LibraryStreamsHeldToTheStatedSize) {
  const Bytes plain = SampleText(50'000);
  for (const LibraryCase& c : kLibraryCases) {
    const Bytes packed = c.pack(plain);
    const MethodRow& row = Row(c.kind, c.code);
    // A stated size short of the stream: output stops there.
    const Decoded shorter = Decode(row, {1000, packed.size(), 0}, packed, 4096, 4096);
    EXPECT_EQ(shorter.status, Status::PastSize) << c.label;
    EXPECT_TRUE(shorter.bytes == Bytes(plain.begin(), plain.begin() + 1000)) << c.label;
    // A stream cut short: it wants input that never comes.
    const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    const Decoded halved = Decode(row, {plain.size(), cut.size(), 0}, cut, 4096, 4096);
    EXPECT_TRUE(halved.cut) << c.label;
    EXPECT_LT(halved.bytes.size(), plain.size()) << c.label;
  }
}

TEST(MethodDecoders, DamagedLibraryStreamsEndWithDataError) {
  const Bytes plain = SampleText(50'000);
  Bytes packed = RawDeflate(plain);
  packed[0] = 0xFF;  // a final block of the reserved type 3
  EXPECT_EQ(Decode(Row("ZIP", 8), {plain.size(), packed.size(), 0}, packed, 4096, 4096).status, Status::DataError);
  Bytes bz = Bzip2(plain);
  bz[0] = 'X';
  EXPECT_EQ(Decode(Row("ZIP", 12), {plain.size(), bz.size(), 0}, bz, 4096, 4096).status, Status::DataError);
}

}  // namespace

namespace {

// A call with no input at all (no buffer, as a member of no bytes gives)
// is allowed by the contract: every decoder asks for more or ends, and
// touches no byte of the missing buffer (the sanitizer builds check it).
TEST(MethodDecoders, ACallWithNoInputIsAllowed) {
  for (const taloris::methods::MethodRow& row : taloris::methods::Methods()) {
    if (row.decoding != taloris::methods::Decoding::Stream || row.make == nullptr) continue;
    SCOPED_TRACE(std::string(row.kind) + " " + std::string(row.name));
    const auto decoder = row.make({16, 16, 0});
    ASSERT_NE(decoder, nullptr);
    std::vector<std::uint8_t> out(16);
    taloris::methods::Buffers buffers;
    buffers.out = out.data();
    buffers.out_size = out.size();
    const taloris::methods::Status first = decoder->Decode(buffers);
    EXPECT_NE(first, taloris::methods::Status::Ok);
    buffers.last_input = true;
    const taloris::methods::Status last = decoder->Decode(buffers);
    EXPECT_TRUE(last == taloris::methods::Status::NeedInput || last == taloris::methods::Status::DataError ||
                last == taloris::methods::Status::End || last == taloris::methods::Status::PastSize)
        << static_cast<int>(last);
  }
}

}  // namespace
