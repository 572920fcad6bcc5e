#include "platform/files/AppleDouble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/core/BytesAndSizes.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/LastError.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileGroupUpdate.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceFork.h"
#include "platform/files/ServerFinderInfo.h"
#include "platform/files/ServerWrittenSidecar.h"

namespace glyphmint {

namespace {

constexpr char kFiller[] = "Mac OS X        ";  // 16 bytes, no terminator stored

// Extended-attribute block that macOS keeps inside entry 9, after the 32
// bytes of Finder information and two bytes of padding:
//
//   offset  size  field (offsets relative to the block)
//   0       4     'ATTR'
//   4       4     debug tag
//   8       4     total size: file offset of the end of the block's data
//   12      4     file offset of the attribute data
//   16      4     length of the attribute data
//   20      12    reserved
//   32      2     flags
//   34      2     number of attributes
//   36            attributes: file offset of its data (4), length (4),
//                 flags (2), name length (1), name; each padded to 4 bytes
constexpr std::size_t kAttrBlockStart = kAppleDoubleFinderInfoLength + 2;
constexpr std::size_t kAttrHeaderLength = 36;
constexpr std::uint32_t kAttrMagic = 0x41545452;  // 'ATTR'

// Doubles as the position of a table slot, since slot i starts where a table of i entries would
// end. With 26 header bytes and 12 per entry, slot 0 is at 26, slot 1 at 38, and the data after a
// table of two starts at 50.
std::size_t headerEnd(std::size_t entryCount) {
  return kAppleDoubleHeaderLength + kAppleDoubleEntryLength * entryCount;
}

// Moves the absolute offsets of an extended-attribute block in `entry` (the
// bytes of entry 9, which is being moved from `oldOffset` to `newOffset`).
// True when there is no block or it was followed in full; false when it is
// there but points outside the entry, so that it cannot be moved safely.
bool rebaseAttributeBlock(std::span<std::uint8_t> entry, std::uint32_t oldOffset,
                          std::uint32_t newOffset) {
  // A block needs 34 + 36 = 70 bytes, so a plain 32-byte entry 9 has none and there is nothing to
  // move.
  if (entry.size() < kAttrBlockStart + kAttrHeaderLength) return true;
  std::uint8_t* block = entry.data() + kAttrBlockStart;
  if (LoadBE32(block) != kAttrMagic) return true;
  const std::uint64_t oldStart = oldOffset;
  const std::uint64_t oldEnd = oldStart + entry.size();
  // Compares in 64 bits so that the end of the entry cannot wrap. A value equal to the end is
  // accepted, because the total-size field points just past the data. When entry 9 moves from 38
  // to 50, a stored 108 becomes 108 - 38 + 50 = 120.
  auto move = [&](std::uint8_t* field) {
    std::uint64_t value = LoadBE32(field);
    if (value < oldStart || value > oldEnd) return false;
    StoreBE32(field, std::uint32_t(value - oldStart + newOffset));
    return true;
  };
  // Only absolute offsets are moved; the length at 16 is the same wherever the block lies. A
  // failure can leave some fields already moved, so the caller must discard the buffer, as
  // buildRelocated does.
  if (!move(block + 8) || !move(block + 12)) return false;
  std::size_t count = LoadBE16(block + 34);
  std::size_t at = kAttrBlockStart + kAttrHeaderLength;
  for (std::size_t i = 0; i < count; ++i) {
    // The fixed 11 bytes must lie inside the entry before the name length in the last of them may
    // be read; only then can the whole record be checked.
    if (!RangeFits(at, 11, entry.size())) return false;
    const std::size_t length = 11 + std::size_t(entry[at + 10]);
    if (!RangeFits(at, length, entry.size())) return false;
    if (!move(entry.data() + at)) return false;
    // A 20-byte name makes a record of 31 bytes and a step of 32. Rounding the step, not the
    // position, keeps the padding relative to the block, which itself starts at 34.
    at += (length + 3) & ~std::size_t(3);
  }
  return true;
}

// Overwrites the 12 bytes of slot `index` and does not grow `out`, so the caller must have sized
// it past the table.
void storeEntry(std::vector<std::uint8_t>& out, std::size_t index, const AppleDoubleEntry& e) {
  std::uint8_t* p = out.data() + headerEnd(index);
  StoreBE32(p, e.id);
  StoreBE32(p + 4, e.offset);
  StoreBE32(p + 8, e.length);
}

OSErr buildNew(const AppleDoubleUpdate& update, std::vector<std::uint8_t>* out) {
  std::span<const std::uint8_t> fork =
      update.resourceFork.value_or(std::span<const std::uint8_t>());
  // Two entries put the Finder information at 50 and the fork at 82, so a 100-byte fork makes 182
  // bytes in all. Both entries are written even when the update lacks one: absent Finder
  // information stays zero from the vector's fill, and an absent fork gets length 0.
  const std::size_t finderOffset = headerEnd(2);
  const std::size_t forkOffset = finderOffset + kAppleDoubleFinderInfoLength;
  std::vector<std::uint8_t> bytes(forkOffset + fork.size(), 0);
  StoreBE32(bytes.data(), kAppleDoubleMagic);
  StoreBE32(bytes.data() + 4, kAppleDoubleVersion);
  std::memcpy(bytes.data() + 8, kFiller, 16);
  StoreBE16(bytes.data() + 24, 2);
  storeEntry(bytes, 0,
             {kAppleDoubleFinderInfoID, std::uint32_t(finderOffset),
              std::uint32_t(kAppleDoubleFinderInfoLength)});
  storeEntry(bytes, 1,
             {kAppleDoubleResourceForkID, std::uint32_t(forkOffset), std::uint32_t(fork.size())});
  if (update.finderInfo) {
    std::memcpy(bytes.data() + finderOffset, update.finderInfo->data(),
                kAppleDoubleFinderInfoLength);
  }
  if (!fork.empty()) std::memcpy(bytes.data() + forkOffset, fork.data(), fork.size());
  *out = std::move(bytes);
  return noErr;
}

// The common case: entry 9 (when written) and the fork entry are there, so no
// entry moves except the fork, which ends up last at the first offset past
// every other entry (where it already was when it was last).
OSErr buildInPlace(const AppleDoubleFile& existing, const AppleDoubleUpdate& update,
                   std::vector<std::uint8_t>* out) {
  const auto& entries = existing.entries;
  // The search has no bound of its own and relies on BuildAppleDouble coming here only when a fork
  // entry exists.
  std::size_t forkIndex = 0;
  while (entries[forkIndex].id != kAppleDoubleResourceForkID) ++forkIndex;
  const AppleDoubleEntry oldFork = entries[forkIndex];

  // Entries without data occupy no bytes and do not hold the fork back.
  std::size_t othersEnd = headerEnd(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == forkIndex || entries[i].length == 0) continue;
    othersEnd =
        std::max<std::size_t>(othersEnd, std::size_t(entries[i].offset) + entries[i].length);
  }
  // With entry 9 at 50 to 82 and the fork at 82, the fork stays. A further entry at 200 to 240
  // makes othersEnd 240, and the fork moves there. Because othersEnd starts at the end of the
  // table, an empty fork whose offset lies in the header, which parsing lets through, is moved out
  // of it too.
  const bool forkWasLast = othersEnd <= oldFork.offset;
  const std::size_t forkOffset = forkWasLast ? oldFork.offset : othersEnd;

  // An update holding an empty span cuts the fork to nothing, while one without a span keeps the
  // old bytes. Those are read from `existing`, so clearing the fork's old place in the new buffer
  // does not touch them.
  std::span<const std::uint8_t> fork =
      update.resourceFork ? *update.resourceFork : existing.resourceFork();
  // The fork's size is tested first so that the subtraction cannot wrap. Together the tests keep
  // the fork's offset and end within the 32-bit fields of the table.
  if (fork.size() > UINT32_MAX || forkOffset > UINT32_MAX - fork.size()) return ioErr;

  std::vector<std::uint8_t> bytes(forkOffset + fork.size());
  // Carries over the table, the gaps and the other entries as they were, so that only what differs
  // is written afterwards. The source has this many bytes because parsing placed the entries
  // inside it.
  std::memcpy(bytes.data(), existing.bytes.data(), forkOffset);
  if (!forkWasLast && oldFork.offset < forkOffset) {
    // The old fork's place is no entry's any more; leave no stale copy there.
    std::size_t stale = std::min<std::size_t>(oldFork.length, forkOffset - oldFork.offset);
    std::memset(bytes.data() + oldFork.offset, 0, stale);
  }
  if (!fork.empty()) std::memcpy(bytes.data() + forkOffset, fork.data(), fork.size());
  // Entry 9 exists here with at least 32 bytes, since a shorter or absent one sends a Finder
  // update to buildRelocated. The entry does not move, so the offsets in an attribute block after
  // the 32 bytes still hold.
  if (update.finderInfo) {
    const AppleDoubleEntry* info = existing.find(kAppleDoubleFinderInfoID);
    std::memcpy(bytes.data() + info->offset, update.finderInfo->data(),
                kAppleDoubleFinderInfoLength);
  }
  // When a fork at 82 shrinks from 100 bytes to 10, the sidecar ends at 92, and an empty entry
  // left at 182 would make the next parse refuse it. It is put at 82, which is in range even when
  // the fork is empty.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An empty entry beyond the fork's start would point past the new end.
    if (i != forkIndex && entries[i].length == 0 && entries[i].offset > forkOffset) {
      storeEntry(bytes, i, {entries[i].id, std::uint32_t(forkOffset), 0});
    }
  }
  storeEntry(bytes, forkIndex,
             {kAppleDoubleResourceForkID, std::uint32_t(forkOffset), std::uint32_t(fork.size())});
  *out = std::move(bytes);
  return noErr;
}

// The rare case: an entry must be added (no Finder information or no fork
// entry) or entry 9 is too short for 32 bytes. Entries are laid out afresh in
// their order, a new entry 9 first and the fork last; an extended-attribute
// block that moves with entry 9 has its offsets moved too.
OSErr buildRelocated(const AppleDoubleFile& existing, const AppleDoubleUpdate& update,
                     std::vector<std::uint8_t>* out) {
  // The pointer leads into `existing.entries`. Only Finder information and the fork can lack an
  // old entry; for other IDs it is used without a test.
  struct Piece {
    std::uint32_t id;
    const AppleDoubleEntry* old;  // null for a new entry
  };
  std::vector<Piece> pieces;
  const AppleDoubleEntry* info = existing.find(kAppleDoubleFinderInfoID);
  if (!info && update.finderInfo) pieces.push_back({kAppleDoubleFinderInfoID, nullptr});
  for (const auto& e : existing.entries) {
    if (e.id != kAppleDoubleResourceForkID) pieces.push_back({e.id, &e});
  }
  pieces.push_back({kAppleDoubleResourceForkID, existing.find(kAppleDoubleResourceForkID)});

  std::span<const std::uint8_t> fork =
      update.resourceFork ? *update.resourceFork : existing.resourceFork();

  // Sizes the buffer by the same length rules as the copying loop below. The two must agree, or
  // that loop would write past the end; a 16-byte entry 9 counts as 32 in both.
  std::size_t total = headerEnd(pieces.size());
  for (const auto& piece : pieces) {
    if (piece.id == kAppleDoubleResourceForkID) {
      total += fork.size();
    } else if (piece.id == kAppleDoubleFinderInfoID) {
      total +=
          std::max<std::size_t>(piece.old ? piece.old->length : 0, kAppleDoubleFinderInfoLength);
    } else {
      total += piece.old->length;
    }
  }
  if (total > UINT32_MAX) return ioErr;

  std::vector<std::uint8_t> bytes(total, 0);
  std::memcpy(bytes.data(), existing.bytes.data(), 24);  // magic, version, filler
  StoreBE16(bytes.data() + 24, std::uint16_t(pieces.size()));
  std::size_t at = headerEnd(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    std::size_t length;
    if (piece.id == kAppleDoubleResourceForkID) {
      length = fork.size();
      if (length) std::memcpy(bytes.data() + at, fork.data(), length);
    } else {
      // The old bytes go in first and the new Finder information over them, so whatever follows
      // the first 32 bytes survives. A short entry is filled up by the buffer's zeros.
      std::size_t oldLength = piece.old ? piece.old->length : 0;
      length = oldLength;
      if (piece.id == kAppleDoubleFinderInfoID) {
        length = std::max(length, kAppleDoubleFinderInfoLength);
      }
      if (oldLength)
        std::memcpy(bytes.data() + at, existing.bytes.data() + piece.old->offset, oldLength);
      if (piece.id == kAppleDoubleFinderInfoID) {
        if (update.finderInfo) {
          std::memcpy(bytes.data() + at, update.finderInfo->data(), kAppleDoubleFinderInfoLength);
        }
        // An entry that keeps its offset needs no correction. Otherwise the copy is corrected, not
        // the original, and a block that cannot be followed ends the whole build rather than
        // leaving offsets that point at the wrong bytes.
        if (piece.old && piece.old->offset != at &&
            !rebaseAttributeBlock({bytes.data() + at, length}, piece.old->offset,
                                  std::uint32_t(at))) {
          return ioErr;
        }
      }
    }
    storeEntry(bytes, i, {piece.id, std::uint32_t(at), std::uint32_t(length)});
    at += length;
  }
  *out = std::move(bytes);
  return noErr;
}

}  // namespace

// Parsing refuses repeated IDs, so the first match is the only one. The pointer leads into
// `entries` and is good only while that vector is unchanged.
const AppleDoubleEntry* AppleDoubleFile::find(std::uint32_t id) const {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

AppleDoubleFinderInfo AppleDoubleFile::finderInfo() const {
  AppleDoubleFinderInfo info{};
  if (const AppleDoubleEntry* e = find(kAppleDoubleFinderInfoID)) {
    std::memcpy(info.data(), bytes.data() + e->offset,
                std::min<std::size_t>(e->length, kAppleDoubleFinderInfoLength));
  }
  return info;
}

// Gives a view into `bytes`, not a copy, so it must not outlive this object or a replacement of
// its bytes. An absent fork and an empty one look alike here; hasResourceFork tells them apart.
std::span<const std::uint8_t> AppleDoubleFile::resourceFork() const {
  const AppleDoubleEntry* e = find(kAppleDoubleResourceForkID);
  if (!e) return {};
  return std::span<const std::uint8_t>(bytes).subspan(e->offset, e->length);
}

// Without a default case the compiler can warn about a status that is not handled; the last return
// covers values outside the enumeration.
const char* ToString(AppleDoubleStatus status) noexcept {
  switch (status) {
    case AppleDoubleStatus::kOk:
      return "sound sidecar";
    case AppleDoubleStatus::kTooLarge:
      return "sidecar too large";
    case AppleDoubleStatus::kTruncated:
      return "sidecar shorter than its header";
    case AppleDoubleStatus::kNotAppleDouble:
      return "not an AppleDouble sidecar (magic or version)";
    case AppleDoubleStatus::kTooManyEntries:
      return "too many entries";
    case AppleDoubleStatus::kEntryIdZero:
      return "entry of ID 0";
    case AppleDoubleStatus::kDuplicateEntry:
      return "entry ID given twice";
    case AppleDoubleStatus::kEntryPastEnd:
      return "entry reaching past the end of the sidecar";
    case AppleDoubleStatus::kEntryInHeader:
      return "entry inside the header";
    case AppleDoubleStatus::kEntriesOverlap:
      return "entries overlapping";
    case AppleDoubleStatus::kForkTooLarge:
      return "resource fork bigger than a fork can be";
    case AppleDoubleStatus::kOutOfMemory:
      return "out of memory";
  }
  return "unknown sidecar status";
}

OSErr ToOSErr(AppleDoubleStatus status) noexcept {
  switch (status) {
    case AppleDoubleStatus::kOk:
      return noErr;
    case AppleDoubleStatus::kOutOfMemory:
      return memFullErr;
    default:
      return ioErr;
  }
}

AppleDoubleStatus ParseAppleDouble(std::vector<std::uint8_t> bytes, AppleDoubleFile* file,
                                   const AppleDoubleLimits& limits) {
  using Status = AppleDoubleStatus;
  if (!CompleteServerWrittenSidecar(bytes, limits)) return Status::kOutOfMemory;
  const std::size_t size = bytes.size();
  if (size > limits.maxFileBytes || size > UINT32_MAX) return Status::kTooLarge;
  if (size < kAppleDoubleHeaderLength) return Status::kTruncated;
  const std::uint8_t* p = bytes.data();
  if (LoadBE32(p) != kAppleDoubleMagic || LoadBE32(p + 4) != kAppleDoubleVersion) {
    return Status::kNotAppleDouble;
  }
  const std::size_t count = LoadBE16(p + 24);
  if (count > limits.maxEntries) return Status::kTooManyEntries;
  const std::size_t end = headerEnd(count);
  if (end > size) return Status::kTruncated;

  std::vector<AppleDoubleEntry> entries;
  try {
    entries.reserve(count);
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* d = p + headerEnd(i);
    AppleDoubleEntry e{LoadBE32(d), LoadBE32(d + 4), LoadBE32(d + 8)};
    if (e.id == 0) return Status::kEntryIdZero;
    if (!RangeFits(e.offset, e.length, size)) return Status::kEntryPastEnd;
    if (e.id == kAppleDoubleResourceForkID && e.length > limits.maxForkBytes) {
      return Status::kForkTooLarge;
    }
    if (e.length > 0 && e.offset < end) return Status::kEntryInHeader;
    for (const auto& seen : entries) {
      if (seen.id == e.id) return Status::kDuplicateEntry;
    }
    entries.push_back(e);
  }
  // No two entries with data may share a byte.
  std::vector<AppleDoubleEntry> sorted;
  try {
    for (const auto& e : entries) {
      if (e.length > 0) sorted.push_back(e);
    }
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  std::sort(sorted.begin(), sorted.end(), [](const AppleDoubleEntry& a, const AppleDoubleEntry& b) {
    return a.offset < b.offset;
  });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (std::size_t(sorted[i - 1].offset) + sorted[i - 1].length > sorted[i].offset) {
      return Status::kEntriesOverlap;
    }
  }
  file->bytes = std::move(bytes);
  file->entries = std::move(entries);
  return Status::kOk;
}

OSErr BuildAppleDouble(const AppleDoubleFile* existing, const AppleDoubleUpdate& update,
                       std::vector<std::uint8_t>* out, const AppleDoubleLimits& limits) {
  // Building into a local buffer leaves `out` untouched on every error.
  std::vector<std::uint8_t> bytes;
  OSErr err;
  try {
    if (!existing) {
      err = buildNew(update, &bytes);
    } else {
      // The table can stay when nothing must be added or lengthened. With a fork entry and a
      // 20-byte entry 9, an update of the fork alone is done in place, but one with Finder
      // information needs 32 bytes and is laid out afresh.
      const AppleDoubleEntry* info = existing->find(kAppleDoubleFinderInfoID);
      const bool infoFits = info && info->length >= kAppleDoubleFinderInfoLength;
      if (existing->hasResourceFork() && (infoFits || !update.finderInfo)) {
        err = buildInPlace(*existing, update, &bytes);
      } else {
        err = buildRelocated(*existing, update, &bytes);
      }
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (err != noErr) return err;
  if (bytes.size() > limits.maxFileBytes) return ioErr;
  *out = std::move(bytes);
  return noErr;
}

std::string AppleDoublePathFor(const std::string& itemPath) {
  std::string name = LastPathComponent(itemPath);
  if (name.empty() || name == "/") return "";
  return AppendingPathComponent(DeletingLastPathComponent(itemPath), "._" + name);
}

namespace {

OSErr readFromDisk(const std::string& sidecarPath, std::optional<AppleDoubleFile>* file,
                   const AppleDoubleLimits& limits) {
  file->reset();
  const FileDescriptor fd(
      open(sidecarPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return noErr;
    SetLastSystemError(errno);  // ELOOP for a link put in a sidecar's place
    return ioErr;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      std::uint64_t(status.st_size) > limits.maxFileBytes) {
    SetLastError(kFailureRefused, "the sidecar is not a regular file within the size limit");
    return ioErr;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(std::size_t(status.st_size));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t got = read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ioErr;  // an error, or a file cut short while being read
    have += std::size_t(got);
  }
  AppleDoubleFile parsed;
  if (const AppleDoubleStatus parseStatus = ParseAppleDouble(std::move(bytes), &parsed, limits);
      parseStatus != AppleDoubleStatus::kOk) {
    return ToOSErr(parseStatus);
  }
  *file = std::move(parsed);
  return noErr;
}

// The sidecar as `update` leaves it, in `result`; `changed` false when the
// update changes nothing (or would only make a sidecar of zeros).
OSErr applyUpdate(const std::optional<AppleDoubleFile>& existing, const AppleDoubleUpdate& update,
                  const AppleDoubleLimits& limits, std::vector<std::uint8_t>* result,
                  bool* changed) {
  *changed = false;
  if (!existing) {
    // Asks whether a fork was given, not whether it has bytes: an empty one still makes an 82-byte
    // sidecar. When a sidecar exists this test is skipped, because zeros then clear what is
    // stored.
    const bool storesNothing =
        !update.resourceFork &&
        (!update.finderInfo || std::all_of(update.finderInfo->begin(), update.finderInfo->end(),
                                           [](std::uint8_t b) { return b == 0; }));
    if (storesNothing) return noErr;
  }
  if (OSErr err = BuildAppleDouble(existing ? &*existing : nullptr, update, result, limits);
      err != noErr) {
    return err;
  }
  *changed = !existing || *result != existing->bytes;
  return noErr;
}

// A sidecar as the open batches see it. `undo` holds, for each batch level
// that changed it, the copy as it was before that level's first change, so
// that a level ending uncommitted gives back exactly what it changed.
struct BatchedSidecar {
  struct Saved {
    int depth;
    std::optional<AppleDoubleFile> file;
    bool changed;
  };
  std::string path;
  std::optional<AppleDoubleFile> file;
  bool changed = false;
  std::vector<Saved> undo;
};

// The batches of one thread: each operation runs on the thread that called
// it, so its batches never meet another thread's.
struct BatchState {
  int depth = 0;  // batches open
  std::vector<BatchedSidecar> sidecars;
};

BatchState& batch() {
  thread_local BatchState state;
  return state;
}

bool batchOpen() { return batch().depth > 0; }

// The batch's copy of the sidecar at `path`, read from disk the first time.
OSErr batchedSidecar(const std::string& path, const AppleDoubleLimits& limits,
                     BatchedSidecar** out) {
  for (auto& sidecar : batch().sidecars) {
    if (sidecar.path == path) {
      *out = &sidecar;
      return noErr;
    }
  }
  BatchedSidecar sidecar;
  sidecar.path = path;
  // A failed read is not remembered: nothing joins the list, and the next call tries the disk
  // again.
  if (OSErr err = readFromDisk(path, &sidecar.file, limits); err != noErr) return err;
  // The pointer given out leads into this vector, so it holds only until another sidecar is added
  // or the list is trimmed. Callers finish with it before either can happen.
  batch().sidecars.push_back(std::move(sidecar));
  *out = &batch().sidecars.back();
  return noErr;
}

// Replaces the batch's copy, first saving it for the level now open when
// that level has not changed it yet.
void changeBatchedSidecar(BatchedSidecar& sidecar, AppleDoubleFile updated) {
  const int depth = batch().depth;
  if (sidecar.undo.empty() || sidecar.undo.back().depth != depth) {
    sidecar.undo.push_back({depth, std::move(sidecar.file), sidecar.changed});
  }
  sidecar.file = std::move(updated);
  sidecar.changed = true;
}

// True when the innermost open batch changed `sidecar` and has not written it.
bool changedAtCurrentLevel(const BatchedSidecar& sidecar) {
  return sidecar.changed && !sidecar.undo.empty() && sidecar.undo.back().depth == batch().depth;
}

}  // namespace

OSErr ReadAppleDouble(const std::string& sidecarPath, std::optional<AppleDoubleFile>* file,
                      const AppleDoubleLimits& limits) {
  try {
    if (!batchOpen()) return readFromDisk(sidecarPath, file, limits);
    // The caller receives a copy of its own, so views into it stay good when a later update in the
    // batch replaces the shared one.
    BatchedSidecar* sidecar = nullptr;
    if (OSErr err = batchedSidecar(sidecarPath, limits, &sidecar); err != noErr) return err;
    *file = sidecar->file;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

OSErr UpdateAppleDouble(const std::string& sidecarPath, const AppleDoubleUpdate& update,
                        const AppleDoubleLimits& limits) {
  try {
    if (batchOpen()) {
      BatchedSidecar* sidecar = nullptr;
      if (OSErr err = batchedSidecar(sidecarPath, limits, &sidecar); err != noErr) return err;
      std::vector<std::uint8_t> bytes;
      bool changed = false;
      if (OSErr err = applyUpdate(sidecar->file, update, limits, &bytes, &changed); err != noErr) {
        return err;
      }
      if (!changed) return noErr;
      AppleDoubleFile updated;
      if (const AppleDoubleStatus status = ParseAppleDouble(std::move(bytes), &updated, limits);
          status != AppleDoubleStatus::kOk) {
        return ToOSErr(status);
      }
      changeBatchedSidecar(*sidecar, std::move(updated));
      return noErr;
    }
    std::optional<AppleDoubleFile> existing;
    if (OSErr err = readFromDisk(sidecarPath, &existing, limits); err != noErr) return err;
    std::vector<std::uint8_t> bytes;
    bool changed = false;
    if (OSErr err = applyUpdate(existing, update, limits, &bytes, &changed); err != noErr) {
      return err;
    }
    // Nothing to change: the sidecar stays the very file it was.
    if (!changed) return noErr;
    return WriteFileAtomically(sidecarPath, bytes);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

AppleDoubleBatch::AppleDoubleBatch() {
  // Only the outermost batch starts with an empty list; clearing it in an inner one would lose the
  // outer batch's uncommitted changes.
  if (batch().depth++ == 0) batch().sidecars.clear();
}

AppleDoubleBatch::~AppleDoubleBatch() {
  DropDeferredServerFinderInfo(batch().depth);
  auto& held = batch().sidecars;
  const int depth = batch().depth;
  // What this level changed and did not write goes back to what it was
  // before; the next read sees that (or the disk).
  for (auto& sidecar : held) {
    if (!sidecar.undo.empty() && sidecar.undo.back().depth == depth) {
      sidecar.file = std::move(sidecar.undo.back().file);
      sidecar.changed = sidecar.undo.back().changed;
      sidecar.undo.pop_back();
    }
  }
  if (--batch().depth == 0) held.clear();
}

OSErr AppleDoubleBatch::commit() {
  ServerFinderInfoUpdate serverCopies = TakeDeferredServerFinderInfo(batch().depth);
  auto& held = batch().sidecars;
  // Every sidecar this level changed is written as one change, and the
  // server copies of Finder information as steps of the same change: all of
  // them, or (on a failure) none. Copies that lose the custom-icon flag go
  // before the sidecars, the others after them, so that a run killed among
  // the steps never has a server claim an icon that is not there.
  FileGroupUpdate writes;
  OSErr result = serverCopies.addTo(writes, true);
  for (auto& sidecar : held) {
    if (result != noErr) break;
    if (!changedAtCurrentLevel(sidecar) || !sidecar.file) continue;
    result = writes.replace(sidecar.path, sidecar.file->bytes);
  }
  if (result == noErr) result = serverCopies.addTo(writes, false);
  if (result == noErr) result = writes.commit();
  if (result != noErr) return result;
  // Written, the copies are the disk's again.
  for (auto& sidecar : held) {
    if (!changedAtCurrentLevel(sidecar)) continue;
    sidecar.changed = false;
    sidecar.undo.clear();
  }
  return noErr;
}

void ForgetBatchedAppleDouble(const std::string& sidecarPath) {
  if (!batchOpen()) return;
  auto& held = batch().sidecars;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const BatchedSidecar& s) { return s.path == sidecarPath; }),
             held.end());
}

int AppleDoubleBatchLevel() { return batch().depth; }

bool RemoveEmptiedAppleDouble(const std::string& sidecarPath) {
  try {
    std::optional<AppleDoubleFile> file;
    const KeepLastError unchanged;  // tidying up is no operation of its own
    if (ReadAppleDouble(sidecarPath, &file) != noErr || !file) return false;
    const AppleDoubleFinderInfo none{};
    if (file->finderInfo() != none) return false;
    const std::span<const std::uint8_t> fork = file->resourceFork();
    const std::vector<std::uint8_t> hidden = TaggedEmptyResourceFork();
    if (!fork.empty() && !std::ranges::equal(fork, hidden)) return false;
    // Every byte as this library would write it, header and all.
    AppleDoubleUpdate update;
    update.finderInfo = none;
    update.resourceFork = fork;
    std::vector<std::uint8_t> ours;
    if (BuildAppleDouble(nullptr, update, &ours) != noErr || ours != file->bytes) return false;
    if (llistxattr(sidecarPath.c_str(), nullptr, 0) > 0) return false;
    ForgetBatchedAppleDouble(sidecarPath);
    return unlink(sidecarPath.c_str()) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RemoveStaleAppleDouble(const std::string& itemPath) {
  std::string sidecar = AppleDoublePathFor(itemPath);
  if (sidecar.empty()) return true;
  struct stat status;
  if (lstat(itemPath.c_str(), &status) == 0) return true;  // not a leftover
  if (lstat(sidecar.c_str(), &status) != 0) return true;   // none there
  if (!S_ISREG(status.st_mode)) return true;               // not ours to judge
  ForgetBatchedAppleDouble(sidecar);
  return unlink(sidecar.c_str()) == 0 || errno == ENOENT;
}

}  // namespace glyphmint
