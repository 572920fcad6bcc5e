/*
 * Serves byte ranges from memory or an open file through the same calls. A non-null data_ selects
 * memory; otherwise pread is used at start_ plus the offset. Narrowing moves one of these two and
 * shrinks size_, so offsets count from the narrowed source's own beginning.
 */
#include "platform/core/ByteSource.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace glyphmint {

ByteSource ByteSource::inMemory(std::span<const std::uint8_t> bytes) noexcept {
  ByteSource source;
  source.data_ = bytes.data();
  source.size_ = bytes.data() ? bytes.size() : 0;
  return source;
}

ByteSource ByteSource::inFile(int fd, std::uint64_t size) noexcept {
  ByteSource source;
  source.fd_ = fd;
  source.size_ = size;
  return source;
}

ByteSource ByteSource::range(std::uint64_t offset, std::uint64_t length) const noexcept {
  ByteSource part = *this;
  if (offset >= size_) {
    part.size_ = 0;
    return part;
  }
  // Cannot wrap after the check above: size 100, offset 90 and length 50 leave 10 bytes.
  const std::uint64_t left = size_ - offset;
  part.size_ = length < left ? length : left;
  if (data_)
    part.data_ = data_ + offset;
  else
    part.start_ = start_ + offset;
  return part;
}

std::int64_t ByteSource::readSome(std::uint64_t offset,
                                  std::span<std::uint8_t> out) const noexcept {
  if (offset >= size_ || out.empty()) return 0;
  const std::uint64_t left = size_ - offset;
  const std::size_t wanted = out.size() < left ? out.size() : std::size_t(left);
  if (data_) {
    std::memcpy(out.data(), data_ + offset, wanted);
    return std::int64_t(wanted);
  }
  std::size_t done = 0;
  while (done < wanted) {
    // pread may return fewer bytes than asked, so each turn resumes after those already read.
    const ssize_t n = pread(fd_, out.data() + done, wanted - done, off_t(start_ + offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // the file is shorter than it was
    done += std::size_t(n);
  }
  return std::int64_t(done);
}

bool ByteSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept {
  // A short count or -1 differs from the size asked for. An empty `out` succeeds at any offset.
  return readSome(offset, out) == std::int64_t(out.size());
}

bool ByteSource::view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& buffer,
                      std::span<const std::uint8_t>& out) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (data_) {
    // `buffer` stays untouched here; for a file, `out` points into it and holds only until it is
    // changed.
    out = {data_ + offset, length};
    return true;
  }
  buffer.resize(length);
  if (!read(offset, buffer)) return false;
  out = {buffer.data(), length};
  return true;
}

}  // namespace glyphmint
