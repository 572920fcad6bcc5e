// Inflating a PNG's zlib stream a piece at a time. Output goes into a window
// of the last 32 KiB plus room for a piece (256 KiB); when the room is used up
// and handed out, the last 32 KiB move to the front. Input is read straight
// from the IDAT chunks through a 64-bit bit buffer that is refilled eight
// bytes at a time inside a chunk and a byte at a time across chunk borders.
//
// Huffman codes are decoded through tables indexed by the next bits of the
// stream: a primary table of 2^11 (literal/length) or 2^8 (distance) entries
// and, for longer codes, second-level tables. Each entry packs
//   bits 0-7    the bits it takes (for a link: the primary bits),
//   bits 8-11   the extra bits that follow (for a link: the second level's bits),
//   bits 12-15  its kind,
//   bits 16-31  a literal, a length or distance base, or a link's offset.
// A zero entry is a code the stream may not use.
//
// The checks are zlib's: header, block type, stored lengths, the counts of
// codes, codes over-subscribed or incomplete (zlib lets a code of one symbol
// of one bit through, and a distance code of none), repeats of code lengths,
// a missing end-of-block code, unused symbols, distances before the start.
// Bytes are counted out only after the pieces that made them checked out.

#include "platform/imaging/codecs/png/IdatInflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/BytesAndSizes.h"

namespace glyphmint::codecs {
namespace {

constexpr std::size_t kWindowBytes = std::size_t(32) << 10;
constexpr std::size_t kPieceBytes = std::size_t(256) << 10;
// Room past the piece for a match that starts before its end (258 bytes) and
// copies eight bytes at a time.
constexpr std::size_t kSlackBytes = 512;
constexpr std::size_t kBufferBytes = kWindowBytes + kPieceBytes + kSlackBytes;

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;
// Each second-level table is as wide as the longest code allows.
constexpr std::size_t kLitLenTable =
    (std::size_t(1) << kLitLenBits) +
    kLitLenSymbols * (std::size_t(1) << (kMaxCodeBits - kLitLenBits));
constexpr std::size_t kDistTable =
    (std::size_t(1) << kDistBits) + kDistSymbols * (std::size_t(1) << (kMaxCodeBits - kDistBits));

enum Kind : std::uint32_t {
  kInvalid = 0,
  kLiteral = 1,
  kLength = 2,  // a length, or in the distance table a distance
  kEndOfBlock = 3,
  kLink = 4,
};

constexpr std::uint32_t Entry(Kind kind, std::uint32_t value, unsigned extra, unsigned bits) {
  return value << 16 | std::uint32_t(kind) << 12 | extra << 8 | bits;
}
constexpr unsigned EntryBits(std::uint32_t e) { return e & 0xFF; }
constexpr unsigned EntryExtra(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t EntryKind(std::uint32_t e) { return (e >> 12) & 0xF; }
constexpr std::uint32_t EntryValue(std::uint32_t e) { return e >> 16; }

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which code-length code lengths are sent.
constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { kCodeLengths, kLitLen, kDist };

// The table entry of `symbol`, with `bits` to take.
std::uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, unsigned bits) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return Entry(kLiteral, symbol, 0, bits);
    case Alphabet::kLitLen:
      if (symbol < 256) return Entry(kLiteral, symbol, 0, bits);
      if (symbol == 256) return Entry(kEndOfBlock, 0, 0, bits);
      if (symbol < 286)
        return Entry(kLength, kLengthBase[symbol - 257], kLengthExtra[symbol - 257], bits);
      return kInvalid;  // 286 and 287 exist only in the fixed code, unused
    case Alphabet::kDist:
      if (symbol < 30) return Entry(kLength, kDistBase[symbol], kDistExtra[symbol], bits);
      return kInvalid;  // 30 and 31 likewise
  }
  return kInvalid;
}

unsigned Reverse(unsigned code, unsigned bits) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < bits; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
  return reversed;
}

// Builds the decoding table of a canonical code from its code lengths. False
// where zlib refuses the code: over-subscribed; incomplete, except a single
// code of one bit (literal/length and distance) or no code at all (distance).
bool BuildTable(Alphabet alphabet, const std::uint8_t* lengths, unsigned symbols, unsigned rootBits,
                std::uint32_t* table) {
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned maxBits = kMaxCodeBits;
  while (maxBits > 0 && count[maxBits] == 0) --maxBits;
  const std::size_t rootSize = std::size_t(1) << rootBits;
  std::fill(table, table + rootSize, std::uint32_t(kInvalid));
  if (maxBits == 0) return alphabet == Alphabet::kDist;

  int left = 1;
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
    left = left * 2 - int(count[bits]);
    if (left < 0) return false;
  }
  if (left > 0 && (alphabet == Alphabet::kCodeLengths || maxBits != 1)) return false;

  // The first code of each length, as the canonical code assigns them.
  unsigned nextCode[kMaxCodeBits + 2] = {};
  for (unsigned bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    nextCode[bits] = code;
  }
  const unsigned subBits = maxBits > rootBits ? maxBits - rootBits : 0;
  const std::size_t subSize = std::size_t(1) << subBits;
  std::size_t nextSub = rootSize;
  for (unsigned s = 0; s < symbols; ++s) {
    const unsigned bits = lengths[s];
    if (bits == 0) continue;
    const unsigned reversed = Reverse(nextCode[bits]++, bits);
    if (bits <= rootBits) {
      const std::uint32_t entry = SymbolEntry(alphabet, s, bits);
      for (std::size_t i = reversed; i < rootSize; i += std::size_t(1) << bits) table[i] = entry;
      continue;
    }
    const unsigned prefix = reversed & unsigned(rootSize - 1);
    if (EntryKind(table[prefix]) != kLink) {
      std::fill(table + nextSub, table + nextSub + subSize, std::uint32_t(kInvalid));
      table[prefix] = Entry(kLink, std::uint32_t(nextSub), subBits, rootBits);
      nextSub += subSize;
    }
    std::uint32_t* sub = table + EntryValue(table[prefix]);
    const unsigned subCodeBits = bits - rootBits;
    const std::uint32_t entry = SymbolEntry(alphabet, s, subCodeBits);
    for (std::size_t i = reversed >> rootBits; i < subSize; i += std::size_t(1) << subCodeBits)
      sub[i] = entry;
  }
  return true;
}

inline std::uint64_t LoadLE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

struct IdatInflater::State {
  enum class Phase { kBlockHeader, kStored, kHuffman, kTrailer, kEnded, kFailed };

  // The input: IDAT chunks from `chunkPos`, `chunksLeft` of them after the
  // one being read, [in, inEnd).
  const std::uint8_t* file;
  std::size_t chunkPos;
  std::uint64_t chunksLeft;
  const std::uint8_t* in = nullptr;
  const std::uint8_t* inEnd = nullptr;
  std::uint64_t takenBefore = 0;  // bytes of the chunks before the one being read
  const std::uint8_t* chunkStart = nullptr;
  const std::uint64_t streamBytes;
  const std::uint64_t imageBytes;

  // Bits not yet used, the lowest first; `bitCount` of them are counted,
  // the bits above may already hold the bytes at `in`. `padding` zero bytes
  // were counted in after the end of the data.
  std::uint64_t bitBuffer = 0;
  unsigned bitCount = 0;
  unsigned padding = 0;

  // The output: window[0, made) made, [0, handedOut) of it handed out;
  // `movedOut` bytes made before window[0].
  std::unique_ptr<std::uint8_t[]> window;
  std::size_t made = 0;
  std::size_t handedOut = 0;
  std::uint64_t movedOut = 0;
  std::uint32_t adler = 1;

  Phase phase = Phase::kBlockHeader;
  bool finalBlock = false;
  std::size_t storedLeft = 0;
  std::unique_ptr<std::uint32_t[]> litLen;
  std::unique_ptr<std::uint32_t[]> dist;

  State(const std::uint8_t* f, std::size_t firstIdat, std::uint64_t chunks, std::uint64_t stream,
        std::uint64_t image)
      : file(f), chunkPos(firstIdat), chunksLeft(chunks), streamBytes(stream), imageBytes(image) {}

  // Moves to the next chunk with data; false when none is left.
  bool nextChunk() {
    while (chunksLeft > 0) {
      takenBefore += std::uint64_t(inEnd - chunkStart);
      const std::uint32_t length = LoadBE32(file + chunkPos);
      chunkStart = in = file + chunkPos + 8;
      inEnd = in + length;
      chunkPos += 12 + std::size_t(length);
      --chunksLeft;
      if (length > 0) return true;
    }
    return false;
  }

  // At least 56 bits counted, unless the data runs out: then zero bytes are
  // counted in, and used() tells whether the stream reached into them.
  void refill() {
    if (inEnd - in >= 8) {
      bitBuffer |= LoadLE64(in) << bitCount;
      in += (63 - bitCount) >> 3;
      bitCount |= 56;
      return;
    }
    while (bitCount <= 56) {
      if (in == inEnd && !nextChunk()) {
        ++padding;  // zero bits past the end
      } else {
        bitBuffer |= std::uint64_t(*in++) << bitCount;
      }
      bitCount += 8;
    }
  }
  bool overran() const { return bitCount < padding * 8; }
  std::uint32_t bits(unsigned n) const {
    return std::uint32_t(bitBuffer & ((std::uint64_t(1) << n) - 1));
  }
  void drop(unsigned n) {
    bitBuffer >>= n;
    bitCount -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = bits(n);
    drop(n);
    return value;
  }
  // Bytes of the stream used so far, after dropping to a byte boundary.
  std::uint64_t position() {
    drop(bitCount % 8);
    return takenBefore + std::uint64_t(in - chunkStart) + padding - bitCount / 8;
  }

  bool fail() {
    phase = Phase::kFailed;
    return false;
  }

  bool readHeader() {
    refill();
    const std::uint32_t cmf = take(8), flg = take(8);
    // Deflate with a 32 KiB window, no preset dictionary.
    if (overran() || cmf != 0x78 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20)) return fail();
    return true;
  }

  bool readBlockHeader();
  bool readDynamicCodes();
  bool copyStored(std::uint8_t*& out, const std::uint8_t* outEnd);
  bool decodeHuffman(std::uint8_t*& out, const std::uint8_t* outEnd);
  bool fill();
  bool finishTrailer();
};

bool IdatInflater::State::readBlockHeader() {
  refill();
  if (overran()) return fail();
  finalBlock = take(1) != 0;
  const std::uint32_t type = take(2);
  if (type == 0) {
    drop(bitCount % 8);
    // The bit buffer now holds whole bytes; LEN and NLEN are the next four.
    const std::uint32_t length = take(16), complement = take(16);
    if (overran() || length != (~complement & 0xFFFF)) return fail();
    storedLeft = length;
    phase = Phase::kStored;
    return true;
  }
  if (type == 1) {
    std::uint8_t lengths[kLitLenSymbols + kDistSymbols];
    std::fill(lengths, lengths + 144, std::uint8_t(8));
    std::fill(lengths + 144, lengths + 256, std::uint8_t(9));
    std::fill(lengths + 256, lengths + 280, std::uint8_t(7));
    std::fill(lengths + 280, lengths + 288, std::uint8_t(8));
    std::fill(lengths + 288, lengths + 320, std::uint8_t(5));
    BuildTable(Alphabet::kLitLen, lengths, kLitLenSymbols, kLitLenBits, litLen.get());
    BuildTable(Alphabet::kDist, lengths + kLitLenSymbols, kDistSymbols, kDistBits, dist.get());
    phase = Phase::kHuffman;
    return true;
  }
  if (type == 2) return readDynamicCodes();
  return fail();
}

bool IdatInflater::State::readDynamicCodes() {
  // 14 bits of counts and up to 19 × 3 of code-length code lengths: 71 bits.
  const unsigned litLenCount = 257 + take(5);
  const unsigned distCount = 1 + take(5);
  const unsigned codeLenCount = 4 + take(4);
  if (litLenCount > 286 || distCount > 30) return fail();
  std::uint8_t codeLenLengths[19] = {};
  for (unsigned i = 0; i < codeLenCount; ++i) {
    if (bitCount < 3) refill();
    codeLenLengths[kCodeLenOrder[i]] = std::uint8_t(take(3));
  }
  if (overran()) return fail();
  std::uint32_t codeLenTable[1 << kCodeLenBits];
  if (!BuildTable(Alphabet::kCodeLengths, codeLenLengths, 19, kCodeLenBits, codeLenTable))
    return fail();

  // Literal/length and distance code lengths, one run: a repeat may cross.
  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = litLenCount + distCount;
  for (unsigned have = 0; have < total;) {
    if (bitCount < 14) refill();  // a code of 7 bits and 7 extra
    if (overran()) return fail();
    const std::uint32_t entry = codeLenTable[bits(kCodeLenBits)];
    drop(EntryBits(entry));
    const std::uint32_t symbol = EntryValue(entry);
    if (symbol < 16) {
      lengths[have++] = std::uint8_t(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (have == 0) return fail();
      value = lengths[have - 1];
      repeat = 3 + take(2);
    } else if (symbol == 17) {
      repeat = 3 + take(3);
    } else {
      repeat = 11 + take(7);
    }
    if (repeat > total - have) return fail();
    std::fill(lengths + have, lengths + have + repeat, value);
    have += repeat;
  }
  if (overran() || lengths[256] == 0) return fail();
  if (!BuildTable(Alphabet::kLitLen, lengths, litLenCount, kLitLenBits, litLen.get()) ||
      !BuildTable(Alphabet::kDist, lengths + litLenCount, distCount, kDistBits, dist.get()))
    return fail();
  phase = Phase::kHuffman;
  return true;
}

bool IdatInflater::State::copyStored(std::uint8_t*& out, const std::uint8_t* outEnd) {
  // First the whole bytes still in the bit buffer (at most eight, into the
  // slack if need be), then straight from the chunks.
  while (storedLeft > 0 && bitCount >= 8) {
    if (overran()) return fail();
    *out++ = std::uint8_t(take(8));
    --storedLeft;
  }
  if (overran()) return fail();
  if (bitCount == 0) bitBuffer = 0;  // the bytes above are read below
  while (storedLeft > 0 && out < outEnd) {
    if (in == inEnd && !nextChunk()) return fail();
    const std::size_t n =
        std::min({storedLeft, std::size_t(inEnd - in), std::size_t(outEnd - out)});
    std::memcpy(out, in, n);
    out += n, in += n, storedLeft -= n;
  }
  if (storedLeft == 0) phase = Phase::kBlockHeader;
  return true;
}

bool IdatInflater::State::decodeHuffman(std::uint8_t*& out, const std::uint8_t* outEnd) {
  const std::uint32_t* const litLenTable = litLen.get();
  const std::uint32_t* const distTable = dist.get();
  std::uint8_t* const base = window.get();
  // The bit buffer in locals: the output is bytes, which may alias any
  // member, so members would be reloaded after every byte written.
  std::uint64_t buffer = bitBuffer;
  unsigned count = bitCount;
  const std::uint8_t* next = in;
  const std::uint8_t* nextEnd = inEnd;
  auto refillBits = [&] {
    if (nextEnd - next >= 8) {
      buffer |= LoadLE64(next) << count;
      next += (63 - count) >> 3;
      count |= 56;
      return;
    }
    bitBuffer = buffer, bitCount = count, in = next;
    refill();
    buffer = bitBuffer, count = bitCount, next = in, nextEnd = inEnd;
  };
  auto peek = [&](unsigned n) { return std::uint32_t(buffer & ((std::uint64_t(1) << n) - 1)); };
  auto skip = [&](unsigned n) {
    buffer >>= n;
    count -= n;
  };

  std::uint8_t* o = out;
  bool ok = true;
  while (o < outEnd) {
    // A literal/length code takes up to 15 bits; its extra bits (5) and a
    // distance code (15) with its extra bits (13) up to 33 more. A refill
    // gives 56 or more, enough for a few literals in a row.
    if (count < 15) refillBits();
    std::uint32_t entry = litLenTable[peek(kLitLenBits)];
    if (EntryKind(entry) == kLink) {
      skip(kLitLenBits);
      entry = litLenTable[EntryValue(entry) + peek(EntryExtra(entry))];
    }
    skip(EntryBits(entry));
    const std::uint32_t kind = EntryKind(entry);
    if (kind == kLiteral) {
      *o++ = std::uint8_t(EntryValue(entry));
      continue;
    }
    if (kind == kEndOfBlock) {
      phase = Phase::kBlockHeader;
      break;
    }
    if (kind != kLength) {
      ok = false;
      break;
    }
    if (count < 33) refillBits();
    const std::size_t length = EntryValue(entry) + peek(EntryExtra(entry));
    skip(EntryExtra(entry));
    entry = distTable[peek(kDistBits)];
    if (EntryKind(entry) == kLink) {
      skip(kDistBits);
      entry = distTable[EntryValue(entry) + peek(EntryExtra(entry))];
    }
    skip(EntryBits(entry));
    if (EntryKind(entry) != kLength) {
      ok = false;
      break;
    }
    const std::size_t distance = EntryValue(entry) + peek(EntryExtra(entry));
    skip(EntryExtra(entry));
    if (distance > movedOut + std::uint64_t(o - base)) {  // before the start
      ok = false;
      break;
    }
    const std::uint8_t* src = o - distance;
    std::uint8_t* const end = o + length;
    if (distance == 1) {
      std::memset(o, *src, length);
    } else if (distance >= 8) {
      // Eight bytes at a time, up to seven past the end (into the slack).
      for (; o < end; o += 8, src += 8) std::memcpy(o, src, 8);
    } else {
      // Byte by byte until the copy lies eight bytes or more behind, then
      // eight at a time from as many periods back: the bytes between repeat
      // with the distance's period.
      const std::size_t stride = (8 + distance - 1) / distance * distance;
      const std::size_t head = std::min(length, stride - distance);
      for (std::size_t i = 0; i < head; ++i) o[i] = src[i];
      o += head;
      if (o < end) {
        for (src = o - stride; o < end; o += 8, src += 8) std::memcpy(o, src, 8);
      }
    }
    o = end;
  }
  bitBuffer = buffer, bitCount = count, in = next;
  out = o;
  if (!ok) return fail();
  return true;
}

// Makes up to a piece of output, whole symbols, checked before it is counted.
bool IdatInflater::State::fill() {
  if (made >= kWindowBytes + kPieceBytes) {
    std::memmove(window.get(), window.get() + made - kWindowBytes, kWindowBytes);
    movedOut += made - kWindowBytes;
    made = handedOut = kWindowBytes;
  }
  std::uint8_t* out = window.get() + made;
  const std::uint8_t* const outEnd = window.get() + kWindowBytes + kPieceBytes;
  while (out < outEnd && phase != Phase::kTrailer) {
    if (phase == Phase::kBlockHeader) {
      if (!readBlockHeader()) return false;
    } else if (phase == Phase::kStored) {
      if (!copyStored(out, outEnd)) return false;
    } else if (!decodeHuffman(out, outEnd)) {
      return false;
    }
    if (phase == Phase::kBlockHeader && finalBlock) phase = Phase::kTrailer;
  }
  // Nothing counts that was made from bits past the end of the data, or past
  // the image's size.
  if (overran() || movedOut + std::uint64_t(out - window.get()) > imageBytes) return fail();
  made = std::size_t(out - window.get());
  return true;
}

bool IdatInflater::State::finishTrailer() {
  // The Adler-32 is the last four bytes of the data, and nothing follows it.
  if (position() + 4 != streamBytes) return false;
  std::uint8_t tail[4];
  for (std::uint8_t& byte : tail) {
    // Bytes still counted in the bit buffer first, then from the chunks.
    if (bitCount >= 8) {
      byte = std::uint8_t(take(8));
      continue;
    }
    if (in == inEnd && !nextChunk()) return false;
    byte = *in++;
  }
  return LoadBE32(tail) == adler;
}

IdatInflater::IdatInflater(const std::uint8_t* file, std::size_t firstIdat, std::uint64_t chunks,
                           std::uint64_t streamBytes, std::uint64_t imageBytes)
    : state_(new (std::nothrow) State(file, firstIdat, chunks, streamBytes, imageBytes)) {}

IdatInflater::~IdatInflater() = default;

bool IdatInflater::start() {
  if (!state_) return false;
  State& s = *state_;
  s.window.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  s.litLen.reset(new (std::nothrow) std::uint32_t[kLitLenTable]);
  s.dist.reset(new (std::nothrow) std::uint32_t[kDistTable]);
  if (!s.window || !s.litLen || !s.dist) return s.fail();
  return s.readHeader();
}

bool IdatInflater::read(std::uint8_t* out, std::size_t size) {
  if (!state_) return false;
  State& s = *state_;
  while (size > 0) {
    if (s.phase == State::Phase::kFailed) return false;
    if (s.handedOut == s.made) {
      if (s.phase == State::Phase::kTrailer || !s.fill()) return false;
      continue;
    }
    const std::size_t n = std::min(size, s.made - s.handedOut);
    const std::uint8_t* from = s.window.get() + s.handedOut;
    std::memcpy(out, from, n);
    s.adler = std::uint32_t(libdeflate_adler32(s.adler, from, n));
    s.handedOut += n, out += n, size -= n;
  }
  return true;
}

bool IdatInflater::endsExactly() {
  if (!state_) return false;
  State& s = *state_;
  if (s.phase == State::Phase::kFailed || s.handedOut != s.made) return false;
  // The stream may still hold blocks that make nothing (empty stored or
  // Huffman blocks) before its end.
  while (s.phase != State::Phase::kTrailer) {
    if (!s.fill() || s.made != s.handedOut) return false;
  }
  if (s.movedOut + s.made != s.imageBytes || !s.finishTrailer()) return s.fail();
  s.phase = State::Phase::kEnded;
  return true;
}

}  // namespace glyphmint::codecs
