/*
 * Repairs, in memory, the entry table and length of a sidecar that carries the server's filler but
 * ends before its entries do. It finds the Finder information and fork entries, works out how far
 * the former must be filled up, cuts the latter to the bytes present, and only then lengthens the
 * buffer. Bytes it does not recognize are left alone and still give true.
 */
#include "platform/files/ServerWrittenSidecar.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/BytesAndSizes.h"

namespace glyphmint {

namespace {

constexpr char kServerFiller[] = "Netatalk        ";  // 16 bytes, no terminator stored
// Finder information with the largest extended-attribute block macOS
// writes into a sidecar's entry 9; more than that is no entry to fill up.
constexpr std::uint64_t kMaxFinderInfoEntry = 4096;

}  // namespace

bool CompleteServerWrittenSidecar(std::vector<std::uint8_t>& bytes,
                                  const AppleDoubleLimits& limits) {
  if (bytes.size() < kAppleDoubleHeaderLength ||
      std::memcmp(bytes.data() + 8, kServerFiller, 16) != 0) {
    return true;
  }
  const std::size_t count = LoadBE16(bytes.data() + 24);
  const std::size_t tableEnd = kAppleDoubleHeaderLength + kAppleDoubleEntryLength * count;
  if (count > limits.maxEntries || tableEnd > bytes.size()) return true;

  const std::uint64_t written = bytes.size();
  std::uint64_t completed = written;
  std::size_t forkField = 0, infoField = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t field = kAppleDoubleHeaderLength + kAppleDoubleEntryLength * i;
    const std::uint32_t id = LoadBE32(bytes.data() + field);
    // The first entry of each ID counts. Zero can stand for "not found" because the table begins
    // after the header.
    if (id == kAppleDoubleResourceForkID && !forkField) forkField = field;
    if (id == kAppleDoubleFinderInfoID && !infoField) infoField = field;
  }
  if (infoField) {
    const std::uint64_t offset = LoadBE32(bytes.data() + infoField + 4);
    const std::uint64_t length = LoadBE32(bytes.data() + infoField + 8);
    // Summed in 64 bits, so two large 32-bit fields cannot wrap past the checks below.
    const std::uint64_t end = offset + length;
    // An entry overlapping the table or exceeding either limit is not filled up.
    if (end > written && offset >= tableEnd && length <= kMaxFinderInfoEntry &&
        end <= limits.maxFileBytes) {
      completed = end;
    }
  }
  if (forkField) {
    const std::uint64_t offset = LoadBE32(bytes.data() + forkField + 4);
    const std::uint64_t length = LoadBE32(bytes.data() + forkField + 8);
    if (offset + length > written) {
      // What is there of the fork; none when it starts at or past the end.
      const std::uint64_t start = std::min(offset, completed);
      // Measured against `written`, so added zeros never count as fork data. With 50 bytes
      // written, Finder information at 50 for 32 and a fork at 82 for 286, `completed` is 82 and
      // the fork becomes offset 82, length 0.
      const std::uint64_t there = offset < written ? written - offset : 0;
      StoreBE32(bytes.data() + forkField + 4, std::uint32_t(start));
      StoreBE32(bytes.data() + forkField + 8, std::uint32_t(there));
    }
  }
  if (completed > written) {
    try {
      bytes.resize(std::size_t(completed), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

}  // namespace glyphmint
