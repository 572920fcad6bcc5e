// The classic resource fork, read into a table and written back.
//
// Layout (all numbers big-endian; offsets of the header from the fork's start):
//
//   header     0    4  offset of the resource data (256 when written here)
//              4    4  offset of the resource map
//              8    4  length of the resource data
//              12   4  length of the resource map
//   reserved   16 240  112 bytes for the system, 128 for the application;
//                      kept as they were read
//   data            each resource: its length (4), then its bytes
//   map        0   16  a copy of the header
//              16   4  next map (a handle in memory; 0 on disk)
//              20   2  file reference number (0 on disk)
//              22   2  file attributes (mapReadOnly 0x80, ...)
//              24   2  offset of the type list, from the map's start
//              26   2  offset of the name list, from the map's start
//   type list  0    2  number of types - 1 (0xFFFF: none)
//              2   8t  per type: type (4), number of resources - 1 (2),
//                      offset of its reference list from the type list (2)
//   references     12  per resource: ID (2), offset of its name from the
//                      name list or 0xFFFF (2), attributes (1), offset of its
//                      data from the data's start (3), handle (4; 0 on disk)
//   name list          Pascal strings: a length byte, then the bytes
//
// Reading checks every offset and length against the fork and the map,
// bounds the type and reference counts by the bytes that hold them, and
// refuses anything that points outside its area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

using ResID = std::int16_t;

// Resource attributes.
inline constexpr std::uint8_t resProtected = 0x08;
// File attributes (the map's attribute word).
inline constexpr std::uint16_t mapReadOnly = 0x0080;

inline constexpr std::size_t kResourceForkHeaderLength = 16;
inline constexpr std::size_t kResourceDataOffset = 256;
inline constexpr std::size_t kResourceReservedLength =
    kResourceDataOffset - kResourceForkHeaderLength;
// The 16-bit ID of the custom-icon resource and friends: -16455 (0xBFB9).
inline constexpr ResID kCustomIconResource = -16455;

struct ResourceForkLimits {
  // A fork bigger than this is neither read nor written. Resource data
  // offsets have 24 bits, so the data of a fork cannot pass 16 MiB anyway.
  std::size_t maxForkBytes = std::size_t(16) << 20;
};

struct ResourceEntry {
  ResID id = 0;
  std::uint8_t attributes = 0;
  std::optional<std::string> name;  // the bytes of its Pascal string, at most 255
  Handle data;
  // Where the fork that was read held this resource's data and name, and the
  // handle field of its reference (what the writer had in memory): a fork is
  // written back in the order it was read, so that one whose resources are
  // as they were comes back byte for byte. Empty for a resource added since.
  std::optional<std::uint32_t> dataOffsetRead;
  std::optional<std::uint16_t> nameOffsetRead;
  std::uint32_t handleRead = 0;
};

struct ResourceTypeEntry {
  ResType type = 0;
  // Held by pointer so that a resource's Handle stays where it is while
  // others are added or removed.
  std::vector<std::unique_ptr<ResourceEntry>> resources;
};

// A fork as a table: what it holds, in the order of its map.
struct ResourceForkContents {
  std::array<std::uint8_t, kResourceReservedLength> reserved{};
  // The map's next-map handle and file reference number as read; zeros on a
  // fork made here.
  std::array<std::uint8_t, 6> mapScratch{};
  std::uint16_t fileAttributes = 0;
  std::vector<ResourceTypeEntry> types;

  // The first resource of that type and ID, or null.
  ResourceEntry* find(ResType type, ResID id);
  std::size_t resourceCount() const;
};

// Why ParseResourceFork refused a fork; kOk when it did not.
enum class ResourceForkStatus : std::uint8_t {
  kOk,
  kTooLarge,           // bigger than the limits
  kTruncated,          // shorter than its header
  kAreaPastEnd,        // the data or the map reaching past the end of the fork
  kAreaInHeader,       // the data or the map starting inside the header
  kAreasOverlap,       // the data and the map sharing bytes
  kMapTooShort,        // a map shorter than its own header and type count
  kListPastMap,        // the type list or the name list starting outside the map
  kTypesPastMap,       // more types than the map holds
  kReferencesPastMap,  // a reference list reaching outside the map
  kReferencesShared,   // reference lists sharing bytes to claim more
  kNamePastMap,        // a name reaching outside the map
  kDataPastData,       // a resource's data reaching outside the data area
  kDataShared,         // resources sharing data to claim more
  kOutOfMemory,
};

// A short phrase for `status`, for diagnostics and test failures.
const char* ToString(ResourceForkStatus status) noexcept;
// The result code the Resource Manager gives for `status`: noErr, memFullErr
// when memory ran out, mapReadErr for every fault of the fork.
OSErr ToOSErr(ResourceForkStatus status) noexcept;

// Reads `fork` into `contents`, which is changed only on success.
ResourceForkStatus ParseResourceFork(std::span<const std::uint8_t> fork,
                                     ResourceForkContents* contents,
                                     const ResourceForkLimits& limits = {});

// Writes `contents` as a fork: data from offset 256, then the map with every
// resource's ID, name and attributes. Resources that were read keep the order
// of their data and names in the fork they came from; added ones follow in
// the map's order. ioErr when it does
// not fit the format or the limits; memFullErr when memory runs out.
OSErr SerializeResourceFork(const ResourceForkContents& contents, std::vector<std::uint8_t>* fork,
                            const ResourceForkLimits& limits = {});

// True when SerializeResourceFork can write `contents` within `limits`.
bool ResourceForkFits(const ResourceForkContents& contents, const ResourceForkLimits& limits = {});

// The fork of a file that has no resources: 286 bytes, header 256/256/0/30.
std::vector<std::uint8_t> EmptyResourceFork();

// The empty fork that macOS writes: the same 286 bytes with "This resource
// fork intentionally left blank" at the start of the reserved area. macOS
// hides a fork tagged so; an untagged empty fork shows as an empty resource
// fork attribute.
std::vector<std::uint8_t> TaggedEmptyResourceFork();

// True when nothing but zeros stands in the reserved area of `contents`: a
// fork made here from nothing, not one that macOS or a classic Mac wrote.
bool HasBlankReservedArea(const ResourceForkContents& contents);

// True for a fork that holds nothing worth keeping: no bytes at all, or the
// 286-byte placeholder that macOS writes ("This resource fork intentionally
// left blank") and an empty fork of our own, both with no resources.
bool IsBlankResourceFork(std::span<const std::uint8_t> fork);

}  // namespace glyphmint
