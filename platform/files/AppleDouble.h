// The AppleDouble store: where the resource fork and Finder information of a
// file or folder live on a file system that has no place for them. For an
// item `name` they are kept in `._name` in the same folder (for a folder,
// `._folder` in its parent), the way macOS itself keeps them on FAT, exFAT
// and SMB volumes and in the `__MACOSX` folder of a zip archive.
//
// Sidecar layout (all numbers big-endian):
//
//   offset  size  field
//   0x00    4     magic 0x00051607
//   0x04    4     version 0x00020000
//   0x08    16    filler, "Mac OS X" padded with spaces
//   0x18    2     number of entries, n
//   0x1A    12n   entries: ID (4), offset of its data (4), length (4)
//   ...           entry data
//
// A sidecar made here has exactly two entries: Finder information (ID 9),
// 32 bytes at 0x32 (FInfo then FXInfo, so the Finder flags word sits at file
// offset 0x3A), and the resource fork (ID 2) right after it, last in the
// file. One written by macOS or any other program keeps every byte that an
// update does not change: macOS stores an extended-attribute block ('ATTR',
// with absolute file offsets) after the 32 bytes inside entry 9, and other
// writers add further entries. Only the 32 bytes and the fork are rewritten;
// the fork stays the last entry (and is moved there when it was not), so that
// its length can change without moving anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/MacTypes.h"

namespace glyphmint {

inline constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr std::uint32_t kAppleDoubleVersion = 0x00020000;
inline constexpr std::uint32_t kAppleDoubleResourceForkID = 2;
inline constexpr std::uint32_t kAppleDoubleFinderInfoID = 9;
inline constexpr std::size_t kAppleDoubleHeaderLength = 26;
inline constexpr std::size_t kAppleDoubleEntryLength = 12;
inline constexpr std::size_t kAppleDoubleFinderInfoLength = 32;

using AppleDoubleFinderInfo = std::array<std::uint8_t, kAppleDoubleFinderInfoLength>;

// Sizes beyond which a sidecar is refused rather than read. Resource data
// is addressed with 24 bits, so a resource fork holds at most 16 MiB; the
// Finder information with its extended-attribute block and any other
// entries get as much again.
struct AppleDoubleLimits {
  std::size_t maxForkBytes = std::size_t(16) << 20;
  std::size_t maxFileBytes = std::size_t(32) << 20;
  std::size_t maxEntries = 64;
};

struct AppleDoubleEntry {
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// A sidecar that has passed ParseAppleDouble: its bytes, and its entries in
// the order of its header, each known to lie inside the bytes without
// overlapping another.
struct AppleDoubleFile {
  std::vector<std::uint8_t> bytes;
  std::vector<AppleDoubleEntry> entries;

  const AppleDoubleEntry* find(std::uint32_t id) const;
  // The 32 bytes of Finder information; zeros where entry 9 is shorter or
  // missing.
  AppleDoubleFinderInfo finderInfo() const;
  bool hasResourceFork() const { return find(kAppleDoubleResourceForkID) != nullptr; }
  // The fork's bytes; empty when there is none.
  std::span<const std::uint8_t> resourceFork() const;
};

// Why ParseAppleDouble refused a sidecar; kOk when it did not.
enum class AppleDoubleStatus : std::uint8_t {
  kOk,
  kTooLarge,        // past the limits, or beyond what its 32-bit offsets reach
  kTruncated,       // shorter than its header or its table of entries
  kNotAppleDouble,  // wrong magic or version
  kTooManyEntries,  // more entries than the limits allow
  kEntryIdZero,
  kDuplicateEntry,  // the same ID given twice
  kEntryPastEnd,    // an entry's data reaching past the end of the file
  kEntryInHeader,   // an entry's data starting inside the header or the table
  kEntriesOverlap,  // two entries' data sharing bytes
  kForkTooLarge,    // a resource fork bigger than a fork can be
  kOutOfMemory,
};

// A short phrase for `status`, for diagnostics and test failures.
const char* ToString(AppleDoubleStatus status) noexcept;
// The result code the file services give for `status`: noErr, memFullErr when
// memory ran out, ioErr for every fault of the bytes.
OSErr ToOSErr(AppleDoubleStatus status) noexcept;

// Checks `bytes` and, when they are a sound sidecar, moves them into `file`
// (which is left alone otherwise).
AppleDoubleStatus ParseAppleDouble(std::vector<std::uint8_t> bytes, AppleDoubleFile* file,
                                   const AppleDoubleLimits& limits = {});

// What an update changes; what it leaves out stays as it is.
struct AppleDoubleUpdate {
  std::optional<AppleDoubleFinderInfo> finderInfo;
  std::optional<std::span<const std::uint8_t>> resourceFork;
};

// The bytes of `existing` (null: a new sidecar) with `update` applied, in
// `out`. ioErr when the result would pass the limits or an extended-attribute
// block that must move cannot be followed; memFullErr when memory runs out.
OSErr BuildAppleDouble(const AppleDoubleFile* existing, const AppleDoubleUpdate& update,
                       std::vector<std::uint8_t>* out, const AppleDoubleLimits& limits = {});

// ---- The sidecar files themselves.

// "dir/._name" for "dir/name"; "" for a path without a last component ("/").
std::string AppleDoublePathFor(const std::string& itemPath);

// Reads and checks the sidecar at `sidecarPath`. noErr with `file` empty
// when there is none; ioErr when it is not a plain file (a folder, a link),
// cannot be read, or fails ParseAppleDouble (one past the limits is refused
// by its size, unread).
OSErr ReadAppleDouble(const std::string& sidecarPath, std::optional<AppleDoubleFile>* file,
                      const AppleDoubleLimits& limits = {});

// Applies `update` to the sidecar at `sidecarPath`, making it when there is
// none (except for an update that would store only zeros: then nothing is
// written). The new sidecar replaces the old one atomically (AtomicFile.h),
// keeping its owner, permissions and extended attributes: an interrupted or
// failed update leaves the old sidecar as it was. A sidecar that cannot be
// read is left alone and its error given back; one that the update would
// not change is not rewritten.
OSErr UpdateAppleDouble(const std::string& sidecarPath, const AppleDoubleUpdate& update,
                        const AppleDoubleLimits& limits = {});

// Gathers the sidecar work of one operation that reads and updates the same
// sidecar several times (open a fork, write it back, set the Finder flags):
// while a batch is open, each sidecar is read from disk once, reads and
// updates see and change that copy, and commit() writes the changed
// sidecars as one change (FileGroupUpdate.h): all of them or none. A batch
// that ends uncommitted writes nothing, so a failed operation leaves every
// sidecar as it was. Batches nest: an inner one shares the outer one's
// copies (so a run that works on one sidecar in several operations reads it
// once) and commits the sidecars that it changed itself; when it ends, what
// it changed and did not commit goes back to what the outer batch had, whose
// own changes stay for it to commit. The copies are let go when the
// outermost batch ends. Batches belong to the thread that opens them: each
// thread has its own, and a batch is opened and ended on one thread.
class AppleDoubleBatch {
 public:
  AppleDoubleBatch();
  ~AppleDoubleBatch();
  AppleDoubleBatch(const AppleDoubleBatch&) = delete;
  AppleDoubleBatch& operator=(const AppleDoubleBatch&) = delete;

  // Writes the sidecars that this batch changed; on an error none of them is
  // written, and they stay as they were on disk.
  OSErr commit();
};

// The number of sidecar batches open on this thread (0: none).
int AppleDoubleBatchLevel();

// Lets the open batches of this thread forget their copy of `sidecarPath`,
// changed or not, for an operation that has written or removed the sidecar
// by other means: the next read sees the disk.
void ForgetBatchedAppleDouble(const std::string& sidecarPath);

// Removes the sidecar of `itemPath` when it is a leftover: a plain file while
// nothing exists at `itemPath`. True when there is no such leftover any more.
bool RemoveStaleAppleDouble(const std::string& itemPath);

// Removes the sidecar at `sidecarPath` when nothing is left in it but what
// this library writes for an item without Finder information and without
// resources: every byte the same as the sidecar it would make for that (its
// Finder information all zeros, its fork empty or in the empty form macOS
// hides), and no extended attributes on the file itself. A sidecar holding
// any other byte (another writer's header, further entries, an
// extended-attribute block, a resource) is kept. True when it was removed.
bool RemoveEmptiedAppleDouble(const std::string& sidecarPath);

}  // namespace glyphmint
