#include "platform/icons/png/DeflateBlockWalker.h"

#include <array>
#include <bit>
#include <cstring>

namespace glyphmint {

namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kLiteralLengthSymbols = 288;  // 286 and 287 have codes but no meaning
constexpr int kDistanceSymbols = 32;        // 30 and 31 likewise
constexpr int kEndOfBlock = 256;

// Bits are taken from the least significant end of each byte, bytes in order,
// through a 64-bit buffer. Reads past the end give zero bits and are caught
// by overrun(), which the walker asks after every code: no byte outside the
// stream is ever read.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) noexcept
      : data_(bytes.data()), size_(bytes.size()) {}

  // At least the next 57 bits, zeros past the end.
  std::uint64_t peek() noexcept {
    if (count_ < 57) refill();
    return buffer_;
  }
  std::uint32_t take(int count) noexcept {
    const std::uint32_t value = std::uint32_t(peek() & ((std::uint64_t(1) << count) - 1));
    skip(count);
    return value;
  }
  // Only bits that peek() has shown.
  void skip(int count) noexcept {
    buffer_ >>= count;
    count_ -= count;
  }
  void alignToByte() noexcept { skip(count_ & 7); }
  // Goes on from byte `byte`, which must be at most size().
  void seekToByte(std::size_t byte) noexcept {
    next_ = byte;
    buffer_ = 0;
    count_ = 0;
  }
  std::size_t bit() const noexcept { return next_ * 8 - std::size_t(count_); }
  bool overrun() const noexcept { return bit() > size_ * 8; }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* data() const noexcept { return data_; }

 private:
  void refill() noexcept {
    if (next_ < size_ && size_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      buffer_ |= word << count_;
      next_ += std::size_t(63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    for (; count_ <= 56; count_ += 8, ++next_)
      buffer_ |= std::uint64_t(next_ < size_ ? data_[next_] : 0) << count_;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;  // the next byte to load; past the end by a few bytes at most
                          // before overrun() is asked
  std::uint64_t buffer_ = 0;
  int count_ = 0;  // bits in the buffer
};

// A canonical Huffman code. Codes of up to kFastBits bits are looked up in one
// step (entry i: the symbol whose code, read from the stream, begins the bits
// i, and the code's length); the rare longer ones are decoded a bit at a
// time from the count of codes of each length. A small table stays in the
// first-level cache and costs little to build for each block.
class HuffmanTable {
 public:
  // False for an over-subscribed code. An incomplete or empty code is
  // allowed (a block of literals only may have no distance codes); decoding
  // a code it lacks fails.
  bool build(const std::uint8_t* lengths, int count) noexcept {
    perLength_.fill(0);
    for (int s = 0; s < count; ++s) ++perLength_[lengths[s]];
    perLength_[0] = 0;
    int left = 1;
    for (std::size_t length = 1; length <= kMaxCodeLength; ++length) {
      left = (left << 1) - perLength_[length];
      if (left < 0) return false;
    }
    // Symbols by code length, then by value: the order of their codes.
    std::array<int, kMaxCodeLength + 2> offset{};
    for (std::size_t length = 1; length <= kMaxCodeLength; ++length)
      offset[length + 1] = offset[length] + perLength_[length];
    for (int s = 0; s < count; ++s)
      if (lengths[s]) sorted_[std::size_t(offset[lengths[s]]++)] = std::uint16_t(s);

    fast_.fill(0);
    unsigned code = 0;
    std::size_t index = 0;
    for (int length = 1; length <= kFastBits; ++length) {
      for (int k = 0; k < perLength_[std::size_t(length)]; ++k, ++code, ++index) {
        const unsigned reversed = Reverse(code, length);
        for (unsigned i = reversed; i < (1u << kFastBits); i += 1u << length)
          fast_[i] = std::uint16_t(sorted_[index] << 4 | length);
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 when no code matches.
  int decode(BitReader& in) const noexcept {
    const std::uint64_t bits = in.peek();
    const std::uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
    if (entry & 15) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    // Canonical decoding: the codes of each length follow those of the
    // length before, shifted left by one.
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      code |= int((bits >> (length - 1)) & 1);
      const int count = perLength_[std::size_t(length)];
      if (code - first < count) {
        if (length <= kFastBits) return -1;  // a code that the fast table would hold: none
        in.skip(length);
        return sorted_[std::size_t(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr int kFastBits = 10;

  static unsigned Reverse(unsigned code, int length) noexcept {
    unsigned reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
    return reversed;
  }

  std::array<std::uint16_t, 1 << kFastBits> fast_;
  std::array<int, kMaxCodeLength + 1> perLength_;
  std::array<std::uint16_t, kLiteralLengthSymbols> sorted_;
};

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
  if (in.overrun() || lengths[kEndOfBlock] == 0) return false;
  return codes.literalLength.build(lengths.data(), literalCount) &&
         codes.distance.build(lengths.data() + literalCount, distanceCount);
}

// Decodes one block's codes up to its end code, counting the bytes they stand for.
bool WalkCodes(BitReader& reader, const BlockCodes& codes, std::size_t& decoded) noexcept {
  // Working copies, so that the compiler can keep them in registers.
  BitReader in = reader;
  std::size_t produced = decoded;
  bool ended = false;
  for (;;) {
    const int symbol = codes.literalLength.decode(in);
    if (symbol < 0 || in.overrun()) break;
    if (symbol < kEndOfBlock) {
      ++produced;
      continue;
    }
    if (symbol == kEndOfBlock) {
      ended = true;
      break;
    }
    const std::size_t lengthCode = std::size_t(symbol - 257);
    if (lengthCode >= kLengthBase.size()) break;
    const std::size_t length = kLengthBase[lengthCode] + in.take(kLengthExtra[lengthCode]);
    const int distanceCode = codes.distance.decode(in);
    if (distanceCode < 0 || std::size_t(distanceCode) >= kDistanceBase.size()) break;
    const std::size_t distance = kDistanceBase[std::size_t(distanceCode)] +
                                 in.take(kDistanceExtra[std::size_t(distanceCode)]);
    if (in.overrun() || distance > produced) break;
    produced += length;
  }
  reader = in;
  decoded = produced;
  return ended;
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
      if ((length ^ complement) != 0xFFFF || in.size() - at - 4 < length) return false;
      in.seekToByte(at + 4 + length);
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
      layout->finalBlockBit = header;
      layout->endBit = in.bit();
      layout->decodedBytes = decoded;
      return true;
    }
  }
}

}  // namespace glyphmint
