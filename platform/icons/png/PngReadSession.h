// One libpng reading session over bytes in memory or a file read as libpng
// asks for it, for every PNG reader of the program (PNG elements of icns
// data, PNG input images): the read and info structures, freed on every way
// out; a source that fails at the end of the bytes; an error handler that
// prints nothing and jumps back.
//
// libpng reports errors by longjmp: each call that may fail runs in a function
// of the caller that sets `setjmp(png_jmpbuf(session.png()))` first and keeps
// only trivially destructible locals, so nothing is skipped by the jump.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/ByteSource.h"

namespace glyphmint {

class PngReadSession {
 public:
  // Ready to read `bytes`, which must outlive the session. Check valid().
  explicit PngReadSession(std::span<const std::uint8_t> bytes) noexcept;
  // Ready to read `input` from its start; a file source is read piece by
  // piece, as libpng asks for the bytes.
  explicit PngReadSession(const ByteSource& input) noexcept;
  ~PngReadSession();
  PngReadSession(const PngReadSession&) = delete;
  PngReadSession& operator=(const PngReadSession&) = delete;

  // False when libpng could not make its structures (no memory).
  bool valid() const noexcept { return png_ && info_; }
  png_structp png() const noexcept { return png_; }
  png_infop info() const noexcept { return info_; }

 private:
  struct Source {
    ByteSource input;
    std::uint64_t position;
  };
  void open() noexcept;
  static void Read(png_structp png, png_bytep out, png_size_t length);

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  Source source_;  // libpng holds its address: the session never moves
};

}  // namespace glyphmint
