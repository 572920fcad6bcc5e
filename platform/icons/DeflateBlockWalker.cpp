/*
 * Walks a raw deflate stream to its end without producing the output, and reports where the last
 * block starts, where its data ends and how many bytes the stream decodes to. WalkDeflateBlocks
 * takes each block header from one BitReader; stored blocks are skipped by their length, while
 * coded blocks first fill a pair of HuffmanTable lookups and then go through WalkCodes. The bit
 * position and the decoded count run on from block to block. Since reads past the end give zeros,
 * a value counts only once overrun() has been asked.
 */
#include "platform/icons/DeflateBlockWalker.h"

#include <array>
#include <bit>
#include <cstring>

namespace glyphmint {

namespace {

// A table entry keeps the code length in its low four bits, so 15 is also the largest length that
// fits there.
constexpr int kMaxCodeLength = 15;
constexpr int kLiteralLengthSymbols = 288;  // 286 and 287 have codes but no meaning
constexpr int kDistanceSymbols = 32;        // 30 and 31 likewise
constexpr int kEndOfBlock = 256;

// Bits are taken from the least significant end of each byte, bytes in order.
// Reads past the end give zero bits and are caught by overrun(), which the
// walker asks after every code: no byte outside the stream is ever read.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) noexcept
      : data_(bytes.data()), size_(bytes.size()) {}

  // At least the next 57 bits, zeros past the end.
  std::uint64_t peek() const noexcept {
    // Loading starts at the byte that holds the next bit, and up to seven used bits are shifted
    // out: 64 - 7 = 57 remain, enough for a 15-bit code or 13 extra bits.
    const std::size_t byte = bit_ >> 3;
    std::uint64_t value = 0;
    // `byte < size_` must come first: past the end the subtraction would wrap to a huge number.
    if (byte < size_ && size_ - byte >= 8) {
      std::memcpy(&value, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    } else {
      for (std::size_t i = 0; byte + i < size_ && i < 8; ++i)
        value |= std::uint64_t(data_[byte + i]) << (8 * i);
    }
    return value >> (bit_ & 7);
  }
  std::uint32_t take(int count) noexcept {
    // The first bit read becomes the lowest bit of the value. A count of 0 gives 0 and moves
    // nothing, as the length and distance codes without extra bits need.
    const std::uint32_t value = std::uint32_t(peek() & ((std::uint64_t(1) << count) - 1));
    bit_ += std::size_t(count);
    return value;
  }
  void skip(int count) noexcept { bit_ += std::size_t(count); }
  void alignToByte() noexcept { bit_ = (bit_ + 7) & ~std::size_t(7); }
  // A position exactly at the end is no overrun; the stream is then just used up.
  bool overrun() const noexcept { return bit_ > size_ * 8; }
  std::size_t bit() const noexcept { return bit_; }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* data() const noexcept { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t bit_ = 0;  // grows past the end by at most one code before overrun() is asked
};

// A canonical Huffman code looked up in one step: entry i is the symbol whose
// code, read from the stream, begins the `maxLength` bits i, and the code's
// length (0 where no code begins so: an incomplete code).
class HuffmanTable {
 public:
  // False for an over-subscribed code. An empty code is allowed (a block of
  // literals only has no distance codes); decoding from it fails.
  bool build(const std::uint8_t* lengths, int count) noexcept {
    std::array<int, kMaxCodeLength + 1> perLength{};
    for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
    // Length 0 marks an unused symbol. Left in the count, it would shift the first code of length
    // 1.
    perLength[0] = 0;
    // `left` is the number of codes still free: it doubles with each bit and drops by those taken.
    // Lengths 1, 2, 2 leave 1, then 0, a complete code; lengths 1, 1, 1 leave -1 and are refused.
    int left = 1;
    maxLength_ = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      left = (left << 1) - perLength[length];
      if (left < 0) return false;
      if (perLength[length]) maxLength_ = length;
    }
    if (maxLength_ == 0) return true;
    // Clears just the slots decode() can index. They may hold an earlier block's entries, and a
    // slot that stays 0 means that no code begins so.
    std::memset(entries_.data(), 0, sizeof(entries_[0]) << maxLength_);
    std::array<unsigned, kMaxCodeLength + 1> next{};
    unsigned code = 0;
    // Codes of one length are consecutive in symbol order and follow the shorter ones: lengths 1,
    // 2, 2 give the codes 0, 10 and 11.
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      code = (code + unsigned(perLength[length - 1])) << 1;
      next[length] = code;
    }
    for (int s = 0; s < count; ++s) {
      const int length = lengths[s];
      if (!length) continue;
      // A code arrives highest bit first, but peek() puts the first bit lowest, hence the
      // reversal. A short code fills each slot whose low bits match it: with lengths 1, 2, 2
      // symbol 0 takes slots 0 and 2, symbol 1 slot 1 and symbol 2 slot 3.
      const unsigned reversed = Reverse(next[length]++, length);
      for (unsigned i = reversed; i < (1u << maxLength_); i += 1u << length)
        entries_[i] = std::uint16_t(s << 4 | length);
    }
    return true;
  }

  // The next symbol, or -1 when no code matches.
  int decode(BitReader& in) const noexcept {
    if (maxLength_ == 0) return -1;
    const std::uint16_t entry = entries_[in.peek() & ((1u << maxLength_) - 1)];
    if ((entry & 15) == 0) return -1;
    in.skip(entry & 15);
    return entry >> 4;
  }

 private:
  static unsigned Reverse(unsigned code, int length) noexcept {
    unsigned reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
    return reversed;
  }

  // 64 KB per table, so a BlockCodes takes 128 KB wherever it is placed. The entries start
  // uninitialized; decode() does not read them while maxLength_ is 0.
  std::array<std::uint16_t, 1 << kMaxCodeLength> entries_;
  int maxLength_ = 0;
};

// Indexed by symbol - 257: symbol 266 is index 9, base 13 with one extra bit, so a length of 13 or
// 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct BlockCodes {
  HuffmanTable literalLength;
  HuffmanTable distance;
};

bool BuildFixedCodes(BlockCodes& codes) noexcept {
  std::array<std::uint8_t, kLiteralLengthSymbols> lengths{};
  // Symbols 286 and 287 must be counted too: without them the 9-bit codes, which follow the 8-bit
  // ones, would start too low.
  for (int s = 0; s < kLiteralLengthSymbols; ++s)
    lengths[std::size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, kDistanceSymbols> distances;
  distances.fill(5);
  return codes.literalLength.build(lengths.data(), kLiteralLengthSymbols) &&
         codes.distance.build(distances.data(), kDistanceSymbols);
}

bool ReadDynamicCodes(BitReader& in, BlockCodes& codes) noexcept {
  const int literalCount = int(in.take(5)) + 257;
  const int distanceCount = int(in.take(5)) + 1;
  const int lengthCodeCount = int(in.take(4)) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  for (int i = 0; i < lengthCodeCount; ++i)
    lengthCodeLengths[kOrder[std::size_t(i)]] = std::uint8_t(in.take(3));
  HuffmanTable lengthCode;
  if (in.overrun() || !lengthCode.build(lengthCodeLengths.data(), 19)) return false;

  // Both sets of lengths form one run, because a repeat may cross from the literal codes into the
  // distance codes. The array holds the largest total, and a repeat that would pass the announced
  // total is refused.
  std::array<std::uint8_t, 286 + 30> lengths{};
  const int total = literalCount + distanceCount;
  for (int i = 0; i < total;) {
    const int symbol = lengthCode.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[std::size_t(i++)] = std::uint8_t(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[std::size_t(i - 1)];
      repeat = 3 + int(in.take(2));
    } else if (symbol == 17) {
      repeat = 3 + int(in.take(3));
    } else {
      repeat = 11 + int(in.take(7));
    }
    if (repeat > total - i) return false;
    while (repeat--) lengths[std::size_t(i++)] = value;
    if (in.overrun()) return false;
  }
  // A block without an end code could never finish. Index 256 lies in the literal part, since
  // literalCount is at least 257.
  if (in.overrun() || lengths[kEndOfBlock] == 0) return false;
  return codes.literalLength.build(lengths.data(), literalCount) &&
         codes.distance.build(lengths.data() + literalCount, distanceCount);
}

// Decodes one block's codes up to its end code, counting the bytes they stand for.
bool WalkCodes(BitReader& in, const BlockCodes& codes, std::size_t& decoded) noexcept {
  for (;;) {
    const int symbol = codes.literalLength.decode(in);
    // The zeros past the end may decode as literals again and again, so the overrun check is also
    // what ends this loop on a cut stream.
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < kEndOfBlock) {
      ++decoded;
      continue;
    }
    if (symbol == kEndOfBlock) return true;
    const std::size_t lengthCode = std::size_t(symbol - 257);
    if (lengthCode >= kLengthBase.size()) return false;
    const std::size_t length = kLengthBase[lengthCode] + in.take(kLengthExtra[lengthCode]);
    const int distanceCode = codes.distance.decode(in);
    if (distanceCode < 0 || std::size_t(distanceCode) >= kDistanceBase.size()) return false;
    const std::size_t distance = kDistanceBase[std::size_t(distanceCode)] +
                                 in.take(kDistanceExtra[std::size_t(distanceCode)]);
    // A distance may reach into earlier blocks but not before the first byte: distance 5 after 4
    // decoded bytes fails. It may be smaller than the length, as a copy can overlap its own
    // output.
    if (in.overrun() || distance > decoded) return false;
    decoded += length;
  }
}

}  // namespace

bool WalkDeflateBlocks(std::span<const std::uint8_t> stream, DeflateBlockLayout* layout) noexcept {
  if (!layout) return false;
  BitReader in(stream);
  BlockCodes codes;
  std::size_t decoded = 0;
  for (;;) {
    const std::size_t header = in.bit();
    const bool final = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (in.overrun()) return false;
    if (type == 0) {
      in.alignToByte();
      const std::size_t at = in.bit() / 8;
      if (at > in.size() || in.size() - at < 4) return false;
      const std::uint8_t* p = in.data() + at;
      const std::size_t length = std::size_t(p[0] | p[1] << 8);
      const std::size_t complement = std::size_t(p[2] | p[3] << 8);
      // The length comes twice, the second time inverted: bytes 05 00 FA FF give 5 and 0xFFFA,
      // whose XOR is 0xFFFF. The four bytes are known to be there, so the subtraction cannot wrap.
      if ((length ^ complement) != 0xFFFF || in.size() - at - 4 < length) return false;
      in.skip(int(8 * (4 + length)));
      decoded += length;
    } else if (type == 1) {
      if (!BuildFixedCodes(codes) || !WalkCodes(in, codes, decoded)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(in, codes) || !WalkCodes(in, codes, decoded)) return false;
    } else {
      return false;
    }
    if (in.overrun()) return false;
    if (final) {
      // Nothing may follow but the padding of the last byte.
      if ((in.bit() + 7) / 8 != in.size()) return false;
      // `layout` is written only here, so a failed walk leaves it as it was.
      layout->finalBlockBit = header;
      layout->endBit = in.bit();
      layout->decodedBytes = decoded;
      return true;
    }
  }
}

}  // namespace glyphmint
