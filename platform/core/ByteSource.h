// Where a decoder reads its input from: bytes already in memory, or an open
// file read piece by piece at the offsets asked for, so that a decoder that
// reads in bounded pieces holds no more of a large file than one piece.
// A source may be narrowed to a range of itself (an entry inside a container)
// without copying anything.
//
// A file source does not own its descriptor; the file is read with pread, so
// sources over the same descriptor do not disturb each other. A file that
// shrinks while it is read makes the reads past its new end fail, as a file
// cut short would: the decoder refuses it rather than faulting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glyphmint {

class ByteSource {
 public:
  // The bytes given, which must outlive the source.
  static ByteSource inMemory(std::span<const std::uint8_t> bytes) noexcept;
  // The first `size` bytes of the file open at `fd`, which must stay open
  // while the source is used.
  static ByteSource inFile(int fd, std::uint64_t size) noexcept;

  std::uint64_t size() const noexcept { return size_; }
  // The whole source when it lies in memory; empty for a file.
  std::span<const std::uint8_t> memory() const noexcept {
    return data_ ? std::span<const std::uint8_t>(data_, std::size_t(size_))
                 : std::span<const std::uint8_t>();
  }
  // True when the bytes are read from a file as they are asked for.
  bool isFile() const noexcept { return fd_ >= 0; }
  // The descriptor a file is read through; -1 for memory.
  int descriptor() const noexcept { return fd_; }

  // The same bytes of the same file read through `fd`, a duplicate of the
  // descriptor (in another process); a memory source as it is.
  ByteSource onDescriptor(int fd) const noexcept {
    ByteSource moved = *this;
    if (isFile()) moved.fd_ = fd;
    return moved;
  }

  // `length` bytes from `offset` on, or what is left of them past the end:
  // an empty source when `offset` lies past the end.
  ByteSource range(std::uint64_t offset, std::uint64_t length) const noexcept;

  // Copies exactly `out.size()` bytes from `offset` into `out`. False when
  // they are not all there (past the end, a file cut short or unreadable).
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept;
  // Copies up to `out.size()` bytes from `offset`: how many were there, or
  // -1 when the file could not be read.
  std::int64_t readSome(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept;

  // The bytes [offset, offset + length) as a span: straight from memory, or
  // read into `buffer` (resized to fit). False when they are not all there;
  // throws std::bad_alloc when the buffer cannot grow.
  bool view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& buffer,
            std::span<const std::uint8_t>& out) const;

 private:
  const std::uint8_t* data_ = nullptr;  // memory; null for a file
  int fd_ = -1;
  std::uint64_t start_ = 0;  // a file's first byte
  std::uint64_t size_ = 0;
};

}  // namespace glyphmint
