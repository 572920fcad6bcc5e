// The zlib stream of a PNG's IDAT chunks inflated a piece at a time, at
// about the speed of libdeflate's whole-buffer inflate and in a fixed 300 KiB
// of memory, so that the rows can be unfiltered while the rest of the stream
// is still being inflated, and the filtered image is never held whole.
//
// It takes only what zlib takes, and gives zlib's bytes: a stream zlib would
// refuse fails here, no later than zlib would fail on it, and so do a few
// that zlib reads (a preset dictionary, a window other than 32 KiB); every
// failure leaves the file to libpng. The bytes handed out before a failure
// are the ones zlib gives too.
//
// Internal to the PNG decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace glyphmint::codecs {

class IdatInflater {
 public:
  // `file` holds `chunks` IDAT chunks one after another from `firstIdat`
  // (checked by the caller), `streamBytes` bytes of data in all; the stream
  // must decode to exactly `imageBytes` bytes.
  IdatInflater(const std::uint8_t* file, std::size_t firstIdat, std::uint64_t chunks,
               std::uint64_t streamBytes, std::uint64_t imageBytes);
  ~IdatInflater();
  IdatInflater(const IdatInflater&) = delete;
  IdatInflater& operator=(const IdatInflater&) = delete;

  // Takes the window's memory and reads the zlib header. False when memory
  // cannot be had or the header is not one of a 32 KiB deflate stream.
  bool start();

  // Fills `out` with the next `size` bytes of the image data. False when the
  // stream fails or ends before; then every later call fails too.
  bool read(std::uint8_t* out, std::size_t size);

  // After the image's bytes have been read: true when the stream ends there,
  // its checksum right, at the last byte of the IDAT data.
  bool endsExactly();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace glyphmint::codecs
