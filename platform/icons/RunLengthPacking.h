// The run-length packing of icns colour channels.
//
// A packed channel is a sequence of runs, each starting with a count byte:
//
//   0x00..0x7F  a literal run: the next (count + 1) bytes, 1 to 128 of them
//   0x80..0xFF  a repeat run: the next byte, (count - 0x80 + 3) times, 3 to 130
//
// Each channel of an element is packed on its own; no run crosses the end of
// a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace glyphmint {

inline constexpr std::size_t kMaxLiteralRun = 128;
inline constexpr std::size_t kMinRepeatRun = 3;
inline constexpr std::size_t kMaxRepeatRun = 130;

// Most bytes that packing `count` bytes can give: every byte in a literal run,
// one count byte per 128.
constexpr std::size_t PackedChannelBound(std::size_t count) noexcept {
  return count + (count + kMaxLiteralRun - 1) / kMaxLiteralRun;
}

// Packs `count` contiguous bytes into `out`, which has room for
// PackedChannelBound(count) bytes. Returns the bytes written. Equal bytes in
// threes or more become repeat runs; everything else goes into literal runs as
// long as they may be.
std::size_t PackChannel(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) noexcept;

// Packs the channels `firstChannel` .. `firstChannel + channelCount - 1` of
// `pixelCount` pixels of four bytes each, one channel after the other, into
// `out` (room for channelCount × PackedChannelBound(pixelCount)), and sets
// `*written` to the bytes written. False only when working memory cannot be had.
bool PackPixelChannels(const std::uint8_t* pixels, std::size_t pixelCount, int firstChannel,
                       int channelCount, std::uint8_t* out, std::size_t* written) noexcept;

// Unpacks one channel of exactly `count` bytes from `packed`, starting at
// `*offset`, writing byte i to `out[i * stride]`. On success `*offset` is just
// past the channel. False, with `*offset` unchanged, when the data ends before
// the channel is full or a run would go past the channel's end; `out` may then
// hold part of the channel.
bool UnpackChannel(std::span<const std::uint8_t> packed, std::size_t* offset, std::uint8_t* out,
                   std::size_t stride, std::size_t count) noexcept;

// Other readers guess from an element's length whether its data is packed, so
// packed data must keep clear of certain lengths. Given packed channels in
// `data[0 .. *length)` whose length is one of those, re-encodes one run so that
// the data grows by one or two bytes and still unpacks to the same channels.
// With `avoidZeroLead`, the result never starts with four zero bytes (which
// one reader takes for a padding prefix). `capacity` must be at least
// *length + 2. False when no run can be re-encoded (only for data that is not
// well-formed packing).
bool LengthenPackedData(std::uint8_t* data, std::size_t* length, std::size_t capacity,
                        bool avoidZeroLead) noexcept;

}  // namespace glyphmint
