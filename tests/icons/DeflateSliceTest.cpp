/*
 * Compresses generated data with libdeflate and zlib, then checks the block walker and the joining
 * of slices against the result. StreamsOfEveryKind pairs each stream with the data it came from,
 * so the walker's decoded length and end bit can be compared with known values, and ZlibInflateRaw
 * gives zlib's view of the same bytes. JoinedZlib compresses pieces separately, ends the earlier
 * ones unfinished, appends them and combines their Adler-32 sums; the test hands that stream to
 * zlib's uncompress. The random data comes from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/icons/png/DeflateBlockWalker.h"
#include "platform/icons/png/DeflateSliceJoin.h"
#include "tests/icons/SyntheticIcons.h"

namespace glyphmint {
namespace {

using testing::Bytes;

// Depends on n and seed alone. StreamsOfEveryKind calls it twice with the same arguments, once for
// the expected data and once for the compressor, and needs equal bytes from both.
Bytes Noise(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 random(seed);
  for (auto& v : b) v = std::uint8_t(random());
  return b;
}

// Data that libdeflate and zlib compress into blocks of every kind: text-like
// runs (dynamic codes), noise (stored blocks), long repeats, a gradient.
Bytes Mixed(std::size_t n, unsigned seed) {
  Bytes b;
  std::mt19937 random(seed);
  const std::string words[] = {"slice ", "icon ", "element ", "sidecar ", "row "};
  while (b.size() < n) {
    switch (random() % 4) {
      case 0:
        for (int i = 0; i < 200; ++i) {
          const std::string& w = words[random() % 5];
          b.insert(b.end(), w.begin(), w.end());
        }
        break;
      case 1: {
        const Bytes noise = Noise(3000 + random() % 5000, unsigned(random()));
        b.insert(b.end(), noise.begin(), noise.end());
        break;
      }
      case 2:
        b.insert(b.end(), 1000 + random() % 40000, std::uint8_t(random()));
        break;
      default:
        // Each value fills seven bytes and the cast wraps after 255, so the gradient starts over
        // every 256 * 7 = 1792 bytes.
        for (int i = 0; i < 5000; ++i) b.push_back(std::uint8_t(i / 7));
    }
  }
  b.resize(n);
  return b;
}

Bytes LibdeflateRaw(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()) + kDeflateSliceEndBytes);
  const std::size_t n =
      libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

// A raw deflate stream made by zlib with `strategy`, flushed with `flush`
// every `flushEvery` bytes: fixed codes, Huffman-only blocks, and the empty
// stored blocks of sync flushes inside the stream.
Bytes ZlibRaw(const Bytes& data, int level, int strategy, int flush, std::size_t flushEvery) {
  z_stream z{};
  // Window bits of -15 ask for raw deflate without zlib's header and checksum, the form the walker
  // takes.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound reckons with a single finishing call, and each flush adds bytes of its own, so
  // every piece gets 64 more: 700000 bytes flushed every 50000 get 15 * 64 = 960.
  Bytes out(deflateBound(&z, data.size()) + 64 * (data.size() / flushEvery + 1));
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // The check for at == 0 lets empty data through once, since Z_FINISH must be given even when
  // there is nothing to compress.
  for (std::size_t at = 0; at < data.size() || at == 0;) {
    const std::size_t n = std::min(flushEvery, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = uInt(n);
    at += n;
    const bool last = at >= data.size();
    EXPECT_EQ(deflate(&z, last ? Z_FINISH : flush), last ? Z_STREAM_END : Z_OK);
    if (last) break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's verdict on a raw deflate stream: the bytes it decodes to, when it
// ends exactly at the end of `stream`.
bool ZlibInflateRaw(const Bytes& stream, Bytes* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes decoded(1 << 16);
  std::size_t produced = 0;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (produced == decoded.size()) decoded.resize(decoded.size() * 2);
    z.next_out = decoded.data() + produced;
    z.avail_out = uInt(decoded.size() - produced);
    status = inflate(&z, Z_NO_FLUSH);
    produced = decoded.size() - z.avail_out;
    // Z_BUF_ERROR with no input left means the stream stops before its final block ends; leaving
    // the loop with that status makes the verdict false.
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&z);
  // Bytes left over after the end count as failure too, and `out` keeps its old contents on
  // failure.
  if (status != Z_STREAM_END || z.avail_in != 0) return false;
  decoded.resize(produced);
  *out = std::move(decoded);
  return true;
}

// The walker on an exactly sized copy, so that the sanitizers see any read
// past the end.
bool Walk(std::span<const std::uint8_t> stream, DeflateBlockLayout* layout) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[stream.size()]);
  if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
  return WalkDeflateBlocks({stream.empty() ? nullptr : exact.get(), stream.size()}, layout);
}
bool Walk(std::initializer_list<std::uint8_t> stream, DeflateBlockLayout* layout) {
  return Walk(std::span<const std::uint8_t>(stream.begin(), stream.size()), layout);
}

struct Stream {
  std::string name;
  Bytes data;
  Bytes deflated;
};

std::vector<Stream> StreamsOfEveryKind() {
  const Bytes mixed = Mixed(700000, 1);
  const Bytes small = Mixed(3000, 2);
  // The last entry's flush interval of 1 << 30 exceeds its 3000 bytes, so zlib gets everything in
  // one finishing call and no flush occurs.
  std::vector<Stream> streams = {
      {"nothing, libdeflate", {}, LibdeflateRaw({}, 7)},
      {"one byte, libdeflate", {42}, LibdeflateRaw({42}, 7)},
      {"small, fixed codes by libdeflate", Bytes(small.begin(), small.begin() + 40),
       LibdeflateRaw(Bytes(small.begin(), small.begin() + 40), 7)},
      {"noise, stored by libdeflate", Noise(200000, 3), LibdeflateRaw(Noise(200000, 3), 7)},
      {"no compression (libdeflate level 0)", small, LibdeflateRaw(small, 0)},
      {"flat", Bytes(300000, 9), LibdeflateRaw(Bytes(300000, 9), 7)},
      {"fixed codes by zlib, with sync flushes", mixed,
       ZlibRaw(mixed, 6, Z_FIXED, Z_SYNC_FLUSH, 50000)},
      {"Huffman only by zlib, with full flushes", mixed,
       ZlibRaw(mixed, 6, Z_HUFFMAN_ONLY, Z_FULL_FLUSH, 77777)},
      {"runs by zlib, with partial flushes", mixed,
       ZlibRaw(mixed, 6, Z_RLE, Z_PARTIAL_FLUSH, 33333)},
      {"stored by zlib", small, ZlibRaw(small, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 30)},
  };
  for (int level : {1, 7, 12}) {
    streams.push_back(
        {"mixed, libdeflate level " + std::to_string(level), mixed, LibdeflateRaw(mixed, level)});
  }
  return streams;
}

TEST(DeflateBlockWalker, FindsTheEndOfStreamsOfEveryBlockKind) {
  for (const Stream& s : StreamsOfEveryKind()) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.deflated.empty());
    DeflateBlockLayout layout;
    ASSERT_TRUE(Walk(s.deflated, &layout));
    EXPECT_EQ(layout.decodedBytes, s.data.size());
    // A stream may end inside its last byte, so the bits are rounded up: an end at bit 10 gives
    // (10 + 7) / 8 = 2 bytes.
    EXPECT_EQ((layout.endBit + 7) / 8, s.deflated.size());
    EXPECT_LT(layout.finalBlockBit + 3, layout.endBit + 1);
    // The bit found is the final flag: clearing it leaves a stream that
    // zlib no longer sees end.
    Bytes cleared = s.deflated;
    // Deflate counts bits from the low end of each byte: bit 13 is bit 5 of byte 1.
    cleared[layout.finalBlockBit / 8] ^= std::uint8_t(1u << (layout.finalBlockBit % 8));
    Bytes decoded;
    EXPECT_TRUE(ZlibInflateRaw(s.deflated, &decoded));
    EXPECT_FALSE(ZlibInflateRaw(cleared, &decoded));
  }
}

TEST(DeflateBlockWalker, RefusesCutAndDamagedStreamsWithinTheirBytes) {
  // Cut at every byte: inside every kind of block, its header and its codes.
  const Bytes data = Mixed(40000, 4);
  DeflateBlockLayout layout;
  for (const Bytes& stream : {LibdeflateRaw(data, 7), ZlibRaw(data, 6, Z_FIXED, Z_SYNC_FLUSH, 9000),
                              LibdeflateRaw(Noise(9000, 5), 7)}) {
    for (std::size_t n = 0; n < stream.size(); ++n) {
      ASSERT_FALSE(Walk({stream.data(), n}, &layout)) << "cut to " << n << " of " << stream.size();
    }
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(Walk(longer, &layout)) << "a byte after the end";
  }
  EXPECT_FALSE(Walk({0x07}, &layout)) << "block type 3";
  // A final stored block of length 0x0005, whose complement is 0xFFFA; the bytes FA FE give 0xFEFA
  // instead.
  EXPECT_FALSE(Walk({0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}, &layout))
      << "stored length and complement disagree";
  // After the final flag and the type for fixed codes come the seven bits 0000001, which mean
  // length 3, and five zero bits, distance 1, though nothing has been decoded yet to copy from.
  EXPECT_FALSE(Walk({0x03, 0x02, 0x00}, &layout)) << "a distance before the start";

  // Damage anywhere: whatever zlib decodes in full, the walker must walk to
  // the same length; everything else it may refuse, but never by reading
  // outside the stream.
  std::mt19937 random(6);
  const Bytes valid = ZlibRaw(Mixed(20000, 7), 9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 7000);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = valid;
    // One to three bits are flipped. A bit hit twice is back as it was, so a round may leave the
    // stream valid.
    for (int k = 0, flips = 1 + int(random() % 3); k < flips; ++k)
      damaged[random() % damaged.size()] ^= std::uint8_t(1u << (random() % 8));
    if (round % 3 == 0) damaged.resize(random() % damaged.size());
    Bytes decoded;
    // The walk comes before zlib's verdict and in every round, so streams that zlib rejects also
    // pass through the exactly sized copy.
    const bool walked = Walk(damaged, &layout);
    if (ZlibInflateRaw(damaged, &decoded)) {
      EXPECT_TRUE(walked) << "round " << round;
      if (walked) {
        EXPECT_EQ(layout.decodedBytes, decoded.size()) << "round " << round;
      }
    }
  }
}

// Compresses `data` in pieces of the given lengths (the last piece takes the
// rest) and joins them into one zlib stream.
Bytes JoinedZlib(const Bytes& data, const std::vector<std::size_t>& lengths, int level,
                 std::set<std::size_t>* endResidues) {
  Bytes out = {0x78, 0x9C};
  std::uint32_t adler = 1;
  for (std::size_t i = 0, at = 0; i < lengths.size(); ++i) {
    const bool last = i + 1 == lengths.size();
    // The last entry of `lengths` is not used as a size: eight entries of 131072 over 1000000
    // bytes leave 82496 for the last piece.
    const std::size_t n = last ? data.size() - at : lengths[i];
    const Bytes piece(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    at += n;
    Bytes deflated = LibdeflateRaw(piece, level);
    std::size_t size = deflated.size();
    if (!last) {
      DeflateBlockLayout layout;
      EXPECT_TRUE(Walk(deflated, &layout));
      endResidues->insert(layout.endBit % 8);
      // Ending a slice unfinished takes bytes behind the compressed data, so the buffer grows
      // first. The call returns the new size, or 0 when the capacity is too small.
      deflated.resize(size + kDeflateSliceEndBytes);
      size = EndDeflateSliceUnfinished(deflated.data(), size, deflated.size());
      EXPECT_NE(size, 0u);
      EXPECT_EQ(EndDeflateSliceUnfinished(deflated.data(), size, size + 4), 0u)
          << "no room for the end";
    }
    out.insert(out.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(size));
    // Each piece's sum starts afresh at 1, so its length is needed to carry the earlier sum past
    // it. An empty piece has sum 1 and length 0 and must leave the total as it was.
    adler = CombineAdler32(adler, libdeflate_adler32(1, piece.data(), piece.size()), n);
  }
  for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t(adler >> (8 * k)));
  return out;
}

TEST(DeflateSliceJoin, SlicesJoinIntoOneZlibStreamOfTheWhole) {
  struct Case {
    std::string name;
    Bytes data;
    std::vector<std::size_t> lengths;
    int level;
  };
  auto repeat = [](std::size_t length, std::size_t times) {
    return std::vector<std::size_t>(times, length);
  };
  const std::vector<Case> cases = {
      {"mixed in 128 KiB slices", Mixed(1000000, 8), repeat(131072, 8), 7},
      {"mixed in odd slices, level 1", Mixed(1000000, 9), repeat(77777, 13), 1},
      {"noise, stored slices", Noise(400000, 10), repeat(65536, 7), 7},
      {"flat", Bytes(500000, 0xAB), repeat(100000, 5), 7},
      {"tiny slices", Mixed(6000, 11), repeat(37, 160), 7},
      {"an empty slice in between", Mixed(50000, 12), {20000, 0, 20000, 10000}, 7},
      {"one slice", Mixed(50000, 13), {50000}, 7},
  };
  // Collected over all cases, because the check after the loop wants all eight bit positions. The
  // tiny slices contribute 159 ends, the single slice none.
  std::set<std::size_t> endResidues;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes joined = JoinedZlib(c.data, c.lengths, c.level, &endResidues);
    Bytes decoded(c.data.size() + 1);
    uLongf decodedSize = uLongf(decoded.size());
    ASSERT_EQ(uncompress(decoded.data(), &decodedSize, joined.data(), uLong(joined.size())), Z_OK);
    decoded.resize(decodedSize);
    EXPECT_TRUE(decoded == c.data);
    DeflateBlockLayout layout;
    EXPECT_TRUE(Walk(Bytes(joined.begin() + 2, joined.end() - 4), &layout));
    EXPECT_EQ(layout.decodedBytes, c.data.size());
  }
  // Each place in its last byte where a slice can end: the empty block's
  // header fits there, or runs into a byte of its own.
  EXPECT_EQ(endResidues.size(), 8u);
}

TEST(DeflateSliceJoin, CombinedAdler32IsThatOfTheWhole) {
  Bytes data = Noise(300000, 14);
  std::fill(data.begin() + 100000, data.begin() + 200000, 0xFF);  // largest sums
  // Each split adds up to 300000. Empty parts stand first and last, and 65521 is the Adler-32
  // modulus, so a part of that length counts as 0 once reduced.
  const std::vector<std::vector<std::size_t>> splits = {
      {0, 300000}, {300000, 0}, {1, 299999}, {65521, 65521, 168958}, {150000, 1, 149999}};
  for (const auto& lengths : splits) {
    std::uint32_t combined = 1;
    std::size_t at = 0;
    for (std::size_t n : lengths) {
      combined = CombineAdler32(combined, std::uint32_t(adler32(1, data.data() + at, uInt(n))), n);
      at += n;
    }
    EXPECT_EQ(combined, adler32(1, data.data(), uInt(data.size()))) << lengths[0];
  }
}

}  // namespace
}  // namespace glyphmint
