#include "platform/icons/RunLengthPacking.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace glyphmint {

namespace {

constexpr std::uint64_t kEveryByteOne = 0x0101010101010101ull;
constexpr std::uint64_t kEveryByteHigh = 0x8080808080808080ull;
constexpr bool kWordScan = std::endian::native == std::endian::little;

inline std::uint64_t Load64(const std::uint8_t* p) noexcept {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The first position j >= i where bytes j, j+1 and j+2 are equal, or `count`.
// Eight positions are tested at once: a byte of (x ^ y) | (x ^ z) is zero
// exactly where a triple starts, and the lowest flag of the zero-byte test is
// exact (only flags above a true zero byte can be false).
inline std::size_t FindRepeatStart(const std::uint8_t* p, std::size_t i,
                                   std::size_t count) noexcept {
  if constexpr (kWordScan) {
    while (count - i >= 10) {
      const std::uint64_t x = Load64(p + i);
      const std::uint64_t d = (x ^ Load64(p + i + 1)) | (x ^ Load64(p + i + 2));
      const std::uint64_t zeroBytes = (d - kEveryByteOne) & ~d & kEveryByteHigh;
      if (zeroBytes) return i + std::size_t(std::countr_zero(zeroBytes) >> 3);
      i += 8;
    }
  }
  for (; count - i >= 3; ++i) {
    if (p[i] == p[i + 1] && p[i] == p[i + 2]) return i;
  }
  return count;
}

// How many bytes from p[0] on, at most `limit`, equal p[0].
inline std::size_t RepeatLength(const std::uint8_t* p, std::size_t limit) noexcept {
  std::size_t length = 0;
  if constexpr (kWordScan) {
    const std::uint64_t pattern = kEveryByteOne * p[0];
    while (limit - length >= 8) {
      const std::uint64_t differ = Load64(p + length) ^ pattern;
      if (differ) return length + std::size_t(std::countr_zero(differ) >> 3);
      length += 8;
    }
  }
  while (length < limit && p[length] == p[0]) ++length;
  return length;
}

inline std::uint8_t* EmitLiterals(const std::uint8_t* bytes, std::size_t length,
                                  std::uint8_t* out) noexcept {
  while (length > 0) {
    const std::size_t run = std::min(length, kMaxLiteralRun);
    *out++ = std::uint8_t(run - 1);
    std::memcpy(out, bytes, run);
    out += run;
    bytes += run;
    length -= run;
  }
  return out;
}

}  // namespace

std::size_t PackChannel(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) noexcept {
  std::uint8_t* const start = out;
  std::size_t literalStart = 0;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t repeatStart = FindRepeatStart(bytes, i, count);
    if (repeatStart == count) break;
    const std::size_t length =
        RepeatLength(bytes + repeatStart, std::min(count - repeatStart, kMaxRepeatRun));
    out = EmitLiterals(bytes + literalStart, repeatStart - literalStart, out);
    *out++ = std::uint8_t(0x80 + (length - kMinRepeatRun));
    *out++ = bytes[repeatStart];
    i = repeatStart + length;
    literalStart = i;
  }
  out = EmitLiterals(bytes + literalStart, count - literalStart, out);
  return std::size_t(out - start);
}

bool PackPixelChannels(const std::uint8_t* pixels, std::size_t pixelCount, int firstChannel,
                       int channelCount, std::uint8_t* out, std::size_t* written) noexcept {
  // One channel at a time is gathered into contiguous bytes so that the run
  // search can look at eight positions at once.
  constexpr std::size_t kStackChannel = 128 * 128;
  std::uint8_t stackChannel[kStackChannel];
  std::unique_ptr<std::uint8_t[]> heapChannel;
  std::uint8_t* channel = stackChannel;
  if (pixelCount > kStackChannel) {
    heapChannel.reset(new (std::nothrow) std::uint8_t[pixelCount]);
    if (!heapChannel) return false;
    channel = heapChannel.get();
  }
  std::size_t total = 0;
  for (int c = firstChannel; c < firstChannel + channelCount; ++c) {
    const std::uint8_t* source = pixels + c;
    for (std::size_t i = 0; i < pixelCount; ++i) channel[i] = source[i * 4];
    total += PackChannel(channel, pixelCount, out + total);
  }
  *written = total;
  return true;
}

bool UnpackChannel(std::span<const std::uint8_t> packed, std::size_t* offset, std::uint8_t* out,
                   std::size_t stride, std::size_t count) noexcept {
  const std::uint8_t* in = packed.data();
  const std::size_t size = packed.size();
  std::size_t pos = *offset;
  std::size_t filled = 0;
  // Every pass takes at least one input byte and fills at least one output
  // byte, so the loop ends.
  while (filled < count) {
    if (pos >= size) return false;
    const std::uint8_t control = in[pos++];
    if (control & 0x80) {
      const std::size_t length = std::size_t(control) - 0x80 + kMinRepeatRun;
      if (pos >= size || length > count - filled) return false;
      const std::uint8_t value = in[pos++];
      if (stride == 1) {
        std::memset(out + filled, value, length);
      } else {
        for (std::size_t k = 0; k < length; ++k) out[(filled + k) * stride] = value;
      }
      filled += length;
    } else {
      const std::size_t length = std::size_t(control) + 1;
      if (length > size - pos || length > count - filled) return false;
      if (stride == 1) {
        std::memcpy(out + filled, in + pos, length);
      } else {
        for (std::size_t k = 0; k < length; ++k) out[(filled + k) * stride] = in[pos + k];
      }
      pos += length;
      filled += length;
    }
  }
  *offset = pos;
  return true;
}

bool LengthenPackedData(std::uint8_t* data, std::size_t* length, std::size_t capacity,
                        bool avoidZeroLead) noexcept {
  const std::size_t size = *length;
  if (capacity < size + 2) return false;

  // The first run of each kind that can be written longer.
  std::size_t splittableLiteral = size;  // a literal run of 2 or more: split it (+1)
  std::size_t longRepeat = size;         // a repeat of 4 or more: shorten it, add a literal (+2)
  std::size_t shortRepeat = size;        // a repeat of 3: write it as a literal (+2)
  for (std::size_t pos = 0; pos < size;) {
    const std::uint8_t control = data[pos];
    if (control & 0x80) {
      if (size - pos < 2) return false;
      if (control > 0x80 && longRepeat == size) longRepeat = pos;
      if (control == 0x80 && shortRepeat == size) shortRepeat = pos;
      pos += 2;
    } else {
      const std::size_t run = std::size_t(control) + 1;
      if (run > size - pos - 1) return false;
      // Splitting a leading literal of two zero bytes would give 00 00 00 00.
      const bool zeroLead = avoidZeroLead && pos == 0 && run == 2 && data[1] == 0 && data[2] == 0;
      if (run >= 2 && !zeroLead && splittableLiteral == size) splittableLiteral = pos;
      pos += 1 + run;
    }
  }

  auto insertAt = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::memmove(data + at + bytes.size(), data + at, *length - at);
    std::copy(bytes.begin(), bytes.end(), data + at);
    *length += bytes.size();
  };

  if (splittableLiteral < size) {
    // [n-1] v0 .. v(n-1)  becomes  [n-2] v0 .. v(n-2) [0] v(n-1)
    const std::size_t pos = splittableLiteral;
    const std::size_t run = std::size_t(data[pos]) + 1;
    data[pos] = std::uint8_t(run - 2);
    insertAt(pos + run, {0x00});
    return true;
  }
  if (longRepeat < size) {
    // [0x80 + n-3] v  becomes  [0x80 + n-4] v [0] v
    const std::size_t pos = longRepeat;
    data[pos] -= 1;
    insertAt(pos + 2, {0x00, data[pos + 1]});
    return true;
  }
  if (shortRepeat < size) {
    // [0x80] v  becomes  [2] v v v
    const std::size_t pos = shortRepeat;
    const std::uint8_t value = data[pos + 1];
    data[pos] = 0x02;
    insertAt(pos + 2, {value, value});
    return true;
  }
  return false;
}

}  // namespace glyphmint
