// The PNG fast path's streaming inflater against zlib, the inflater libpng
// uses, on any stream: cut into IDAT chunks and read in pieces of sizes the
// input picks, every byte it hands out must be zlib's byte at that place, and
// it may take a stream whole only where zlib ends that stream, checksum
// right, after exactly the image's bytes. A stream zlib reads and the
// inflater refuses (a preset dictionary, another window) is allowed: such a
// file goes to libpng.
//
// Input: byte 0 picks the chunk size, byte 1 the piece size, bytes 2..4 the
// image's size (at most 1 MiB), the rest is the zlib stream.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/imaging/codecs/png/IdatInflater.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBE32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// zlib's bytes (up to one past the image) and whether it ends the stream
// after exactly the image's bytes at its last byte.
struct ZlibReading {
  Bytes bytes;
  bool endsExactly = false;
};
ZlibReading InflateWithZlib(const std::uint8_t* stream, std::size_t size, std::size_t image) {
  ZlibReading reading;
  reading.bytes.resize(image + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = uInt(size);
  z.next_out = reading.bytes.data();
  z.avail_out = uInt(reading.bytes.size());
  const int status = inflate(&z, Z_FINISH);
  reading.bytes.resize(z.total_out);
  reading.endsExactly = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == image;
  inflateEnd(&z);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t chunkSize = data[0] == 0 ? 65536 : data[0];
  const std::size_t pieceSize = data[1] == 0 ? 4096 : data[1];
  const std::size_t image =
      (std::size_t(data[2]) << 16 | std::size_t(data[3]) << 8 | data[4]) & 0xFFFFF;
  const std::uint8_t* stream = data + 5;
  const std::size_t streamBytes = size - 5;

  // The stream in IDAT chunks as they lie in a file (the inflater reads no
  // CRC); at least one chunk, as a PNG has.
  Bytes file;
  std::uint64_t chunks = 0;
  for (std::size_t pos = 0; pos < streamBytes || chunks == 0;) {
    const std::size_t length = std::min(chunkSize, streamBytes - pos);
    PutBE32(file, std::uint32_t(length));
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    file.insert(file.end(), stream + pos, stream + pos + length);
    PutBE32(file, 0);
    pos += length;
    ++chunks;
  }

  const ZlibReading zlib = InflateWithZlib(stream, streamBytes, image);
  glyphmint::codecs::IdatInflater inflater(file.data(), 0, chunks, streamBytes, image);
  if (!inflater.start()) return 0;
  Bytes piece;
  std::size_t handedOut = 0;
  while (handedOut < image) {
    piece.resize(std::min(pieceSize, image - handedOut));
    if (!inflater.read(piece.data(), piece.size())) return 0;
    // Handed out: zlib must give these very bytes here too.
    if (zlib.bytes.size() < handedOut + piece.size() ||
        std::memcmp(piece.data(), zlib.bytes.data() + handedOut, piece.size()) != 0)
      std::abort();
    handedOut += piece.size();
  }
  if (inflater.endsExactly() && !zlib.endsExactly) std::abort();
  return 0;
}
