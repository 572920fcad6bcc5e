// The streaming inflater of the PNG fast path against zlib, the inflater
// libpng uses: streams of every kind, cut into IDAT chunks and read in pieces
// of any size, must give zlib's bytes; damaged ones must never be taken where
// zlib refuses them, and what is handed out before a failure must be what
// zlib gives too.

#include "platform/imaging/codecs/png/IdatInflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/codecs/CodecTestSupport.h"

namespace glyphmint::codecs_test {
namespace {

using codecs::IdatInflater;

// The stream in IDAT chunks of the sizes `chunkSizes` picks, as they lie in
// a PNG file (CRCs are not read by the inflater and left zero).
struct IdatRun {
  Bytes file;
  std::uint64_t chunks = 0;
};
template <typename ChunkSize>
IdatRun InChunks(const Bytes& stream, ChunkSize chunkSize) {
  IdatRun run;
  for (std::size_t pos = 0; pos < stream.size() || run.chunks == 0;) {
    const std::size_t size = std::min(chunkSize(), stream.size() - pos);
    PutBE32(run.file, std::uint32_t(size));
    run.file.insert(run.file.end(), {'I', 'D', 'A', 'T'});
    run.file.insert(run.file.end(), stream.begin() + long(pos), stream.begin() + long(pos + size));
    PutBE32(run.file, 0);
    pos += size;
    ++run.chunks;
  }
  return run;
}

// What the inflater made of a stream: the bytes it handed out, and whether it
// took the whole stream.
struct Inflated {
  Bytes bytes;
  bool taken = false;
};
template <typename PieceSize>
Inflated InflateInPieces(const IdatRun& run, std::size_t streamBytes, std::size_t imageBytes,
                         PieceSize pieceSize) {
  Inflated result;
  IdatInflater inflater(run.file.data(), 0, run.chunks, streamBytes, imageBytes);
  if (!inflater.start()) return result;
  Bytes piece;
  while (result.bytes.size() < imageBytes) {
    piece.resize(std::min(pieceSize(), imageBytes - result.bytes.size()));
    if (!inflater.read(piece.data(), piece.size())) return result;
    result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
  }
  result.taken = inflater.endsExactly();
  return result;
}

// zlib's reading of the stream, as libpng reads it: the bytes it makes (up to
// one past the image), and whether it ends, checksum right, after exactly the
// image's bytes at the last byte of the data.
Inflated InflateWithZlib(const Bytes& stream, std::size_t imageBytes) {
  Inflated result;
  result.bytes.resize(imageBytes + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return result;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = result.bytes.data();
  z.avail_out = uInt(result.bytes.size());
  const int status = inflate(&z, Z_FINISH);
  result.bytes.resize(z.total_out);
  result.taken = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == imageBytes;
  inflateEnd(&z);
  return result;
}

Bytes ZlibCompress(const Bytes& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&z, uLong(data.size())) + data.size() / 64 + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Data that exercises the inflater's copies: runs, repeats at every short
// distance and a row's width, noise, and stretches of few values.
Bytes MixedData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data;
  while (data.size() < size) {
    const std::size_t span = 1 + random() % 3000;
    switch (random() % 5) {
      case 0:
        data.insert(data.end(), span, std::uint8_t(random()));
        break;
      case 1: {
        const std::size_t distance = 1 + random() % 9;
        for (std::size_t i = 0; i < span; ++i)
          data.push_back(data.size() >= distance ? data[data.size() - distance]
                                                 : std::uint8_t(random()));
        break;
      }
      case 2:
        for (std::size_t i = 0; i < span; ++i) data.push_back(std::uint8_t(random()));
        break;
      case 3:
        for (std::size_t i = 0; i < span; ++i) data.push_back(std::uint8_t(random() % 4));
        break;
      default:
        for (std::size_t i = 0; i < span; ++i)
          data.push_back(data.size() >= 1201 ? std::uint8_t(data[data.size() - 1201] + 1) : 7);
    }
  }
  data.resize(size);
  return data;
}

TEST(IdatInflater, EveryKindOfStreamInAnyChunksAndPiecesGivesZlibsBytes) {
  struct Encoder {
    const char* name;
    Bytes (*compress)(const Bytes&);
  };
  const Encoder encoders[] = {
      {"zlib stored", [](const Bytes& d) { return ZlibCompress(d, 0, Z_DEFAULT_STRATEGY); }},
      {"zlib 1", [](const Bytes& d) { return ZlibCompress(d, 1, Z_DEFAULT_STRATEGY); }},
      {"zlib 6", [](const Bytes& d) { return ZlibCompress(d, 6, Z_DEFAULT_STRATEGY); }},
      {"zlib 9 filtered", [](const Bytes& d) { return ZlibCompress(d, 9, Z_FILTERED); }},
      {"zlib Huffman only", [](const Bytes& d) { return ZlibCompress(d, 6, Z_HUFFMAN_ONLY); }},
      {"zlib runs", [](const Bytes& d) { return ZlibCompress(d, 6, Z_RLE); }},
      {"zlib fixed codes", [](const Bytes& d) { return ZlibCompress(d, 6, Z_FIXED); }},
      {"libdeflate 1", [](const Bytes& d) { return LibdeflateCompress(d, 1); }},
      {"libdeflate 12", [](const Bytes& d) { return LibdeflateCompress(d, 12); }},
  };
  std::mt19937 random(7);
  for (const std::size_t size : {std::size_t(1), std::size_t(1000), std::size_t(700000)}) {
    const Bytes data = MixedData(size, unsigned(size));
    for (const Encoder& encoder : encoders) {
      const Bytes stream = encoder.compress(data);
      // One chunk, chunks of one byte and empty ones, chunks of any size.
      const std::vector<std::size_t> chunkings = {stream.size(), 1, 0};
      for (const std::size_t chunking : chunkings) {
        SCOPED_TRACE(std::string(encoder.name) + ", " + std::to_string(size) + " bytes, chunks " +
                     std::to_string(chunking));
        if (chunking == 1 && size > 1000) continue;  // a million chunks says nothing more
        bool empty = false;
        const IdatRun run = InChunks(stream, [&]() -> std::size_t {
          if (chunking) return chunking;
          empty = !empty && random() % 4 == 0;
          return empty ? 0 : 1 + random() % 70000;
        });
        const Inflated ours = InflateInPieces(run, stream.size(), data.size(),
                                              [&] { return std::size_t(1 + random() % 400000); });
        ASSERT_TRUE(ours.taken);
        ASSERT_TRUE(ours.bytes == data);
      }
    }
  }
}

// Damage anywhere: flipped bits, bytes overwritten, the stream cut short or
// run on. Wherever zlib refuses the stream, so does the inflater; where it
// takes it, the bytes are zlib's; and before failing, the inflater hands out
// only bytes that zlib makes too.
TEST(IdatInflater, DamagedStreamsAreNeverTakenWhereZlibRefusesThem) {
  std::mt19937 random(11);
  for (int round = 0; round < 1500; ++round) {
    const Bytes data = MixedData(2000 + random() % 60000, unsigned(round));
    Bytes stream = round % 3 == 0   ? ZlibCompress(data, 6, Z_DEFAULT_STRATEGY)
                   : round % 3 == 1 ? LibdeflateCompress(data, int(1 + random() % 12))
                                    : ZlibCompress(data, 6, Z_FIXED);
    const int damage = int(random() % 4);
    // The header is left alone: streams with other headers are refused
    // whatever zlib says of them (below).
    auto anywhereAfterTheHeader = [&] { return 2 + random() % (stream.size() - 2); };
    if (damage == 0) {
      for (int flips = 1 + int(random() % 3); flips > 0; --flips)
        stream[anywhereAfterTheHeader()] ^= std::uint8_t(1u << (random() % 8));
    } else if (damage == 1) {
      stream[anywhereAfterTheHeader()] = std::uint8_t(random());
    } else if (damage == 2) {
      stream.resize(random() % stream.size());
    } else {
      stream.push_back(std::uint8_t(random()));
    }
    std::size_t imageBytes = data.size();
    if (round % 10 == 0) imageBytes -= 1 + random() % 10;  // more data than the image
    const IdatRun run = InChunks(stream, [&] { return std::size_t(1 + random() % 9000); });
    const Inflated ours = InflateInPieces(run, stream.size(), imageBytes,
                                          [&] { return std::size_t(1 + random() % 50000); });
    const Inflated zlib = InflateWithZlib(stream, imageBytes);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_LE(ours.bytes.size(), zlib.bytes.size());
    ASSERT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), zlib.bytes.begin()));
    // Damage that changes nothing (a flip undone by another) leaves a
    // stream both take; any other is refused by both.
    ASSERT_EQ(ours.taken, zlib.taken);
  }
}

// Streams written bit by bit, for the rules that encoders rarely put to the
// test: codes zlib lets through although incomplete, and symbols and
// distances it refuses.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // A Huffman code, sent from its first bit.
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((value >> i) & 1);
  }
  // The zlib stream: header, these bits, the checksum of `data`.
  Bytes stream(const Bytes& data) const {
    Bytes out(2 + bytes_.size());
    out[0] = 0x78, out[1] = 0x01;
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 2);
    PutBE32(out, std::uint32_t(adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size()))));
    return out;
  }

 private:
  void put(std::uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = std::uint8_t(bytes_.back() | bit << (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

// A final fixed-code block.
void FixedLiteral(BitWriter& w, unsigned literal) {
  if (literal < 144)
    w.code(0x30 + literal, 8);
  else
    w.code(0x190 + literal - 144, 9);
}
void FixedSymbol(BitWriter& w, unsigned symbol) {  // 256 and up
  if (symbol < 280)
    w.code(symbol - 256, 7);
  else
    w.code(0xC0 + symbol - 280, 8);
}

// A final dynamic block whose literal/length code is 'A' (1 bit), end of
// block and length 3 (2 bits each), with a distance code of a single 1-bit
// code, for distance 1: incomplete, as zlib allows; then `body` writes the
// symbols.
template <typename Body>
Bytes DynamicBlock(const Bytes& data, Body body) {
  BitWriter w;
  w.bits(1, 1);   // final
  w.bits(2, 2);   // dynamic
  w.bits(1, 5);   // 258 literal/length codes
  w.bits(0, 5);   // one distance code
  w.bits(14, 4);  // 18 code-length code lengths, in their order:
  // 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18 gets 1 bit, 1 and 2 get 2.
  const unsigned lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (unsigned length : lengths) w.bits(length, 3);
  // Code-length codes: 18 is 0, 1 is 10, 2 is 11.
  auto zeros = [&](unsigned n) {
    w.code(0, 1);
    w.bits(n - 11, 7);
  };
  zeros(65);     // literals 0-64
  w.code(2, 2);  // 'A': 1 bit
  zeros(138);    // 66-203
  zeros(52);     // 204-255
  w.code(3, 2);  // end of block: 2 bits
  w.code(3, 2);  // length 3: 2 bits
  w.code(2, 2);  // distance 1: 1 bit
  body(w);
  return w.stream(data);
}

TEST(IdatInflater, CodesAndSymbolsAsZlibJudgesThem) {
  const Bytes aaaa = {'A', 'A', 'A', 'A'};
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t imageBytes;
  };
  BitWriter tooFarBack;  // a match before the first byte
  tooFarBack.bits(1, 1), tooFarBack.bits(1, 2);
  FixedLiteral(tooFarBack, 'A');
  FixedSymbol(tooFarBack, 257), tooFarBack.code(1, 5);  // length 3, distance 2
  FixedSymbol(tooFarBack, 256);
  BitWriter length286;  // a length symbol only the fixed code has room for
  length286.bits(1, 1), length286.bits(1, 2);
  FixedLiteral(length286, 'A');
  length286.code(0xC0 + 6, 8);
  FixedSymbol(length286, 256);
  BitWriter distance30;
  distance30.bits(1, 1), distance30.bits(1, 2);
  FixedLiteral(distance30, 'A');
  FixedSymbol(distance30, 257), distance30.code(30, 5);
  FixedSymbol(distance30, 256);
  BitWriter blockType3;
  blockType3.bits(1, 1), blockType3.bits(3, 2);
  BitWriter fixedAaaa;  // a fixed block that is right
  fixedAaaa.bits(1, 1), fixedAaaa.bits(1, 2);
  FixedLiteral(fixedAaaa, 'A');
  FixedSymbol(fixedAaaa, 257), fixedAaaa.code(0, 5);  // length 3, distance 1
  FixedSymbol(fixedAaaa, 256);

  const Case cases[] = {
      {"fixed code", fixedAaaa.stream(aaaa), 4},
      {"match before the start", tooFarBack.stream(aaaa), 4},
      {"length symbol 286", length286.stream(aaaa), 4},
      {"distance symbol 30", distance30.stream(aaaa), 4},
      {"block type 3", blockType3.stream(aaaa), 4},
      {"distance code of one 1-bit code",
       DynamicBlock(aaaa,
                    [](BitWriter& w) {
                      w.code(0, 1);                // 'A'
                      w.code(3, 2), w.code(0, 1);  // length 3, distance 1
                      w.code(2, 2);                // end of block
                    }),
       4},
      {"the unused half of a 1-bit distance code",
       DynamicBlock(aaaa,
                    [](BitWriter& w) {
                      w.code(0, 1);
                      w.code(3, 2), w.code(1, 1);
                      w.code(2, 2);
                    }),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IdatRun run = InChunks(c.stream, [&] { return c.stream.size(); });
    const Inflated ours =
        InflateInPieces(run, c.stream.size(), c.imageBytes, [] { return std::size_t(1); });
    const Inflated zlib = InflateWithZlib(c.stream, c.imageBytes);
    EXPECT_EQ(ours.taken, zlib.taken);
    if (ours.taken) {
      EXPECT_EQ(ours.bytes, zlib.bytes);
    }
  }
  // The cases above that zlib takes.
  EXPECT_TRUE(InflateWithZlib(cases[0].stream, 4).taken);
  EXPECT_TRUE(InflateWithZlib(cases[5].stream, 4).taken);
}

TEST(IdatInflater, HeadersZlibReadsDifferentlyAreRefused) {
  const Bytes data = MixedData(5000, 3);
  Bytes smallWindow = ZlibCompress(data, 6, Z_DEFAULT_STRATEGY);
  // A 16 KiB window declared (zlib honours it; the data fits either way).
  smallWindow[0] = 0x68;
  smallWindow[1] = std::uint8_t((31 - (0x68 * 256) % 31) % 31);
  Bytes dictionary = ZlibCompress(data, 6, Z_DEFAULT_STRATEGY);
  dictionary[1] = std::uint8_t((dictionary[1] & 0xC0) | 0x20);
  dictionary[1] = std::uint8_t(dictionary[1] + (31 - (0x78 * 256 + dictionary[1]) % 31) % 31);
  for (const Bytes& stream : {smallWindow, dictionary}) {
    const IdatRun run = InChunks(stream, [&] { return stream.size(); });
    EXPECT_FALSE(
        InflateInPieces(run, stream.size(), data.size(), [] { return std::size_t(4096); }).taken);
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
