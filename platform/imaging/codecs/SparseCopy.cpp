/*
 * Backs a file-sized zeroed mapping with only the ranges asked for. allocate must succeed before
 * fill, which writes long ranges straight into the mapping and copies short ones out of a
 * read-ahead piece; the destructor unmaps it all.
 */
#include "platform/imaging/codecs/SparseCopy.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace glyphmint::codecs {
namespace {

// The piece read ahead for short ranges.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;

}  // namespace

SparseCopy::~SparseCopy() {
  if (data_) munmap(data_, mapped_);
}

bool SparseCopy::allocate() {
  if (input_.size() > std::uint64_t(SIZE_MAX / 2)) return false;
  piece_.reset(new (std::nothrow) std::uint8_t[kPieceBytes]);
  if (!piece_) return false;
  // mmap refuses a length of zero, so an empty input still maps one byte.
  const std::size_t size = std::max<std::size_t>(std::size_t(input_.size()), 1);
  // Private anonymous pages read as zeros and cost nothing until written.
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(mapped);
  mapped_ = size;
  return true;
}

bool SparseCopy::fill(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = input_.size();
  if (offset >= size) return true;
  length = std::min(length, size - offset);
  if (length > kPieceBytes) return input_.read(offset, {data_ + offset, std::size_t(length)});
  // After a short fill at 100 the piece covers 100 to 65635; 12 bytes at 65630 run past it, so a
  // new piece is read from 65630.
  if (offset < pieceStart_ || offset + length > pieceStart_ + pieceLength_) {
    // Emptied first, so a failed read can't leave old bounds over changed bytes.
    pieceLength_ = 0;
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(kPieceBytes, size - offset));
    if (!input_.read(offset, {piece_.get(), wanted})) return false;
    pieceStart_ = offset;
    pieceLength_ = wanted;
  }
  std::memcpy(data_ + offset, piece_.get() + (offset - pieceStart_), std::size_t(length));
  return true;
}

}  // namespace glyphmint::codecs
