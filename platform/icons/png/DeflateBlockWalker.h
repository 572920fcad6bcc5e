// Finds where the blocks of a raw deflate stream lie by decoding its codes
// without keeping the decoded bytes. The PNG writer uses it on its own
// compressor's output, which always ends in a final block, to make a slice of
// the image data end unfinished so that the next slice can follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace glyphmint {

struct DeflateBlockLayout {
  std::size_t finalBlockBit = 0;  // offset in bits of the final block's 3-bit header
  std::size_t endBit = 0;         // offset in bits just past the final block's end code
  std::size_t decodedBytes = 0;   // what the stream decodes to
};

// Walks `stream`, one whole deflate stream that ends in the byte holding the
// final block's last bit. False (layout untouched) when it is cut short,
// holds a code or block type that does not exist, a bad stored block length,
// a distance before the start of the data, or bytes after its end.
bool WalkDeflateBlocks(std::span<const std::uint8_t> stream, DeflateBlockLayout* layout) noexcept;

}  // namespace glyphmint
