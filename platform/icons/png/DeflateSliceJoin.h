// Joins raw deflate streams compressed one slice of the data each (on threads
// of their own) into one stream, as parallel gzip does: every slice but the
// last ends unfinished and on a byte boundary, the way a sync flush ends its
// output, and the next slice's blocks follow it. A slice does not refer back
// into the one before, so the joined stream decodes to the slices in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphmint {

// Bytes that EndDeflateSliceUnfinished adds at most.
constexpr std::size_t kDeflateSliceEndBytes = 5;

// Turns `stream`, one whole raw deflate stream of `size` bytes in a buffer of
// `capacity`, into one that other blocks may follow: the final block's flag
// is cleared and an empty stored block (bytes 00 00 FF FF after its header)
// ends it on a byte boundary. Returns the new size; 0 when the stream does
// not walk as deflate or the buffer is short of kDeflateSliceEndBytes.
std::size_t EndDeflateSliceUnfinished(std::uint8_t* stream, std::size_t size,
                                      std::size_t capacity) noexcept;

// The Adler-32 of two pieces of data one after the other, from the Adler-32
// of each and the length of the second.
std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second,
                             std::size_t secondLength) noexcept;

}  // namespace glyphmint
