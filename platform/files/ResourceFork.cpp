/*
 * Turns the bytes of a resource fork into an editable ResourceForkContents and back.
 * ParseResourceFork checks offsets and lengths against the area they point into before reading
 * there, and hands over its result only when the whole fork has passed. SerializeResourceFork
 * first lets measure compute the sizes and refuse what the format's narrow fields cannot hold,
 * then writes header, data, names and map. Offsets recorded while parsing let layoutOrder keep
 * data and names in the order they were read, whatever the map's order. The empty-fork builders
 * and IsBlankResourceFork go through the same two functions.
 */
#include "platform/files/ResourceFork.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/core/BytesAndSizes.h"

namespace glyphmint {

namespace {

// A copy of the 16-byte fork header comes first; the attributes are at 22, and the offsets of the
// type and name lists at 24 and 26.
constexpr std::size_t kMapHeaderLength = 28;
// Four bytes of type, two for the resource count less one, two for the offset of its reference
// list.
constexpr std::size_t kTypeEntryLength = 8;
// ID (2), name offset (2), attributes (1), data offset (3) and a handle field (4).
constexpr std::size_t kReferenceLength = 12;
// Stands in the name offset field of a resource without a name, so no name may start at this
// offset.
constexpr std::uint16_t kNoName = 0xFFFF;
constexpr std::size_t kEmptyForkLength = kResourceDataOffset + kMapHeaderLength + 2;  // 286
// What macOS writes at the start of the reserved area of an empty fork.
constexpr char kBlankForkTag[] = "This resource fork intentionally left blank   ";

}  // namespace

// The search goes on past a matching group, since a type may be listed more than once; with
// duplicate IDs the first in map order wins. The entry still belongs to the contents, so the
// pointer lasts only as long as the entry does.
ResourceEntry* ResourceForkContents::find(ResType type, ResID id) {
  for (auto& group : types) {
    if (group.type != type) continue;
    for (auto& resource : group.resources) {
      if (resource->id == id) return resource.get();
    }
  }
  return nullptr;
}

std::size_t ResourceForkContents::resourceCount() const {
  std::size_t count = 0;
  for (const auto& group : types) count += group.resources.size();
  return count;
}

const char* ToString(ResourceForkStatus status) noexcept {
  switch (status) {
    case ResourceForkStatus::kOk:
      return "sound fork";
    case ResourceForkStatus::kTooLarge:
      return "fork too large";
    case ResourceForkStatus::kTruncated:
      return "fork shorter than its header";
    case ResourceForkStatus::kAreaPastEnd:
      return "data or map past the end of the fork";
    case ResourceForkStatus::kAreaInHeader:
      return "data or map inside the header";
    case ResourceForkStatus::kAreasOverlap:
      return "data and map overlapping";
    case ResourceForkStatus::kMapTooShort:
      return "map too short";
    case ResourceForkStatus::kListPastMap:
      return "type or name list outside the map";
    case ResourceForkStatus::kTypesPastMap:
      return "more types than the map holds";
    case ResourceForkStatus::kReferencesPastMap:
      return "reference list outside the map";
    case ResourceForkStatus::kReferencesShared:
      return "reference lists sharing bytes";
    case ResourceForkStatus::kNamePastMap:
      return "name outside the map";
    case ResourceForkStatus::kDataPastData:
      return "resource data outside the data area";
    case ResourceForkStatus::kDataShared:
      return "resources sharing data";
    case ResourceForkStatus::kOutOfMemory:
      return "out of memory";
  }
  return "unknown fork status";
}

// Every kind of malformed fork becomes mapReadErr; a caller that needs the exact reason must keep
// the status and use ToString.
OSErr ToOSErr(ResourceForkStatus status) noexcept {
  switch (status) {
    case ResourceForkStatus::kOk:
      return noErr;
    case ResourceForkStatus::kOutOfMemory:
      return memFullErr;
    default:
      return mapReadErr;
  }
}

ResourceForkStatus ParseResourceFork(std::span<const std::uint8_t> fork,
                                     ResourceForkContents* contents,
                                     const ResourceForkLimits& limits) {
  using Status = ResourceForkStatus;
  const std::size_t size = fork.size();
  if (size > limits.maxForkBytes) return Status::kTooLarge;
  if (size < kResourceForkHeaderLength) return Status::kTruncated;
  const std::uint8_t* base = fork.data();
  const std::size_t dataOffset = LoadBE32(base);
  const std::size_t mapOffset = LoadBE32(base + 4);
  const std::size_t dataLength = LoadBE32(base + 8);
  const std::size_t mapLength = LoadBE32(base + 12);
  // Once both areas are known to end within the fork, the sums of offset and length below stay
  // within its size.
  if (!RangeFits(dataOffset, dataLength, size) || !RangeFits(mapOffset, mapLength, size)) {
    return Status::kAreaPastEnd;
  }
  // An empty data area may have any offset up to the fork's end, since nothing is read from it.
  if (mapOffset < kResourceForkHeaderLength ||
      (dataLength > 0 && dataOffset < kResourceForkHeaderLength)) {
    return Status::kAreaInHeader;
  }
  // The data and the map are two separate areas.
  if (dataLength > 0 && dataOffset < mapOffset + mapLength && mapOffset < dataOffset + dataLength) {
    return Status::kAreasOverlap;
  }
  // The two extra bytes are the type count, which is present even in a map without types.
  if (mapLength < kMapHeaderLength + 2) return Status::kMapTooShort;

  const std::uint8_t* map = base + mapOffset;
  const std::uint8_t* data = base + dataOffset;
  const std::size_t typeListOffset = LoadBE16(map + 24);
  const std::size_t nameListOffset = LoadBE16(map + 26);
  // The name list may start exactly at the map's end, as it does in a fork without names: an empty
  // fork has a 30-byte map and a name list offset of 30.
  if (!RangeFits(typeListOffset, 2, mapLength) || nameListOffset > mapLength) {
    return Status::kListPastMap;
  }
  const std::uint8_t* typeList = map + typeListOffset;
  const std::size_t typeListRoom = mapLength - typeListOffset;
  // The count is stored less one; 0xFFFF means no types at all.
  const std::size_t typeCount = (std::size_t(LoadBE16(typeList)) + 1) & 0xFFFF;
  // Type entries follow the two-byte count. This check comes before the reserve below, so a false
  // count cannot ask for memory that the map's size does not justify.
  if (!RangeFits(2, kTypeEntryLength * typeCount, typeListRoom)) return Status::kTypesPastMap;

  ResourceForkContents parsed;
  // The reserved area normally runs from 16 to 256, but stops early where the map or the data
  // starts sooner: with data at 100, 84 bytes are copied and the rest keep their initial value.
  const std::size_t reservedEnd =
      std::min({kResourceDataOffset, mapOffset, dataLength > 0 ? dataOffset : kResourceDataOffset});
  if (reservedEnd > kResourceForkHeaderLength) {
    std::memcpy(parsed.reserved.data(), base + kResourceForkHeaderLength,
                reservedEnd - kResourceForkHeaderLength);
  }
  parsed.fileAttributes = LoadBE16(map + 22);
  std::memcpy(parsed.mapScratch.data(), map + kResourceForkHeaderLength, parsed.mapScratch.size());

  // A sound map gives each reference its own 12 bytes and each resource its
  // own stretch of data, so their totals bound what may be read; lists that
  // share bytes to claim more are refused.
  std::size_t referencesSeen = 0;
  // Each resource is charged its four length bytes too. In a 14-byte data area one 10-byte
  // resource uses up everything, and a second reference to it brings the total to 28, which is
  // refused.
  std::size_t dataSeen = 0;
  try {
    parsed.types.reserve(typeCount);
    for (std::size_t t = 0; t < typeCount; ++t) {
      const std::uint8_t* entry = typeList + 2 + kTypeEntryLength * t;
      ResourceTypeEntry group;
      group.type = LoadBE32(entry);
      // Stored less one as well, but without the wrap to zero used for types: a listed type has at
      // least one resource, and 0xFFFF means 65536.
      const std::size_t count = std::size_t(LoadBE16(entry + 4)) + 1;
      // Counted from the start of the type list, not of the map, which is why it is checked
      // against typeListRoom.
      const std::size_t listOffset = LoadBE16(entry + 6);
      if (!RangeFits(listOffset, kReferenceLength * count, typeListRoom)) {
        return Status::kReferencesPastMap;
      }
      referencesSeen += count;
      // In a map of 100 bytes a ninth reference would need 108, so some lists must overlap.
      if (referencesSeen * kReferenceLength > mapLength) return Status::kReferencesShared;
      group.resources.reserve(count);
      for (std::size_t r = 0; r < count; ++r) {
        const std::uint8_t* ref = typeList + listOffset + kReferenceLength * r;
        auto resource = std::make_unique<ResourceEntry>();
        resource->id = ResID(LoadBE16(ref));
        const std::uint16_t nameOffset = LoadBE16(ref + 2);
        resource->attributes = ref[4];
        const std::size_t offset = LoadBE24(ref + 5);
        // The read offsets are kept only to order the next layout; serializing computes new ones.
        resource->dataOffsetRead = std::uint32_t(offset);
        if (nameOffset != kNoName) resource->nameOffsetRead = nameOffset;
        resource->handleRead = LoadBE32(ref + 8);

        if (nameOffset != kNoName) {
          const std::size_t at = nameListOffset + nameOffset;
          // The length byte itself must lie in the map before map[at] may be read for the second
          // check, so the order of the two matters.
          if (!RangeFits(at, 1, mapLength) || !RangeFits(at + 1, map[at], mapLength)) {
            return Status::kNamePastMap;
          }
          resource->name.emplace(reinterpret_cast<const char*>(map + at + 1), map[at]);
        }
        // The offset counts from the start of the data area and leads to a four-byte length,
        // followed by the bytes themselves.
        if (!RangeFits(offset, 4, dataLength)) return Status::kDataPastData;
        const std::size_t length = LoadBE32(data + offset);
        if (!RangeFits(offset + 4, length, dataLength)) return Status::kDataPastData;
        dataSeen += 4 + length;
        if (dataSeen > dataLength) return Status::kDataShared;
        // The bytes are handed over as a span into the fork, just past the length field.
        resource->data = NewHandleWithBytes({data + offset + 4, length});
        if (!resource->data) return Status::kOutOfMemory;
        group.resources.push_back(std::move(resource));
      }
      parsed.types.push_back(std::move(group));
    }
  } catch (const std::bad_alloc&) {
    // The entries read so far are released with `parsed`, and the caller's contents stay as they
    // were.
    return Status::kOutOfMemory;
  }
  *contents = std::move(parsed);
  return Status::kOk;
}

namespace {

// Every resource of `contents`, those that `offsetRead` places in the fork
// they were read from in that order first, then the others in map order.
template <typename OffsetRead>
std::vector<const ResourceEntry*> layoutOrder(const ResourceForkContents& contents,
                                              OffsetRead offsetRead) {
  // These pointers are borrowed from the contents, which must not change while the order is in
  // use.
  std::vector<const ResourceEntry*> order;
  for (const auto& group : contents.types) {
    for (const auto& resource : group.resources) order.push_back(resource.get());
  }
  // Read offsets of 40, none and 0 come out as 0, 40, none. The sort is stable, so entries without
  // an offset, or with equal ones, keep their map order.
  std::stable_sort(order.begin(), order.end(), [&](const ResourceEntry* a, const ResourceEntry* b) {
    const std::optional<std::uint32_t> at = offsetRead(*a), bt = offsetRead(*b);
    if (at.has_value() != bt.has_value()) return at.has_value();
    return at && *at < *bt;
  });
  return order;
}

// Resources in the order their names are written: those read with a name in
// the order of the name list they came from, then the others.
std::vector<const ResourceEntry*> nameLayoutOrder(const ResourceForkContents& contents) {
  return layoutOrder(contents, [](const ResourceEntry& r) -> std::optional<std::uint32_t> {
    if (!r.nameOffsetRead) return std::nullopt;
    return *r.nameOffsetRead;
  });
}

// The members must start at zero, because measure adds to them. One type with one unnamed 10-byte
// resource gives a type list of 10, a name list offset of 28 + 10 + 12 = 50, a map of 50 and data
// of 14, so a fork of 256 + 14 + 50 = 320 bytes.
struct ForkMeasure {
  std::size_t typeCount = 0;
  std::size_t typeListLength = 0;
  std::size_t nameListOffset = 0;
  std::size_t mapLength = 0;
  std::size_t dataLength = 0;
};

// The sizes of the fork that `contents` would make, each checked against the
// field that will hold it; false when it does not fit.
bool measure(const ResourceForkContents& contents, const ResourceForkLimits& limits,
             ForkMeasure* m) {
  std::size_t referenceCount = 0;
  std::size_t namesLength = 0;
  for (const auto& group : contents.types) {
    if (group.resources.empty()) continue;  // a type left without resources goes
    // The count is stored less one in 16 bits, so 65536 is the most that the field can express;
    // the offset check further down is stricter.
    if (group.resources.size() > 0x10000) return false;
    ++m->typeCount;
    referenceCount += group.resources.size();
    for (const auto& resource : group.resources) {
      // The single size is tested before it is added, and the sum after each step, so the total
      // cannot creep far past the limit.
      if (resource->data.size() > limits.maxForkBytes) return false;
      m->dataLength += 4 + resource->data.size();
      if (m->dataLength > limits.maxForkBytes) return false;
      if (resource->name) {
        // A name's length is stored in a single byte.
        if (resource->name->size() > 255) return false;
        namesLength += 1 + resource->name->size();
      }
    }
  }
  if (m->typeCount > 0x10000) return false;
  m->typeListLength = 2 + kTypeEntryLength * m->typeCount;
  // The map is laid out as header, type list, all reference lists, then names. With a single type,
  // 5458 resources still fit: 28 + 10 + 12 * 5458 = 65534.
  m->nameListOffset = kMapHeaderLength + m->typeListLength + kReferenceLength * referenceCount;
  // Reference lists are found from the type list and names from the name
  // list through 16-bit offsets; the last name must start below 0xFFFF.
  if (m->typeListLength + kReferenceLength * referenceCount > 0xFFFF ||
      m->nameListOffset > 0xFFFF) {
    return false;
  }
  if (namesLength > 0) {
    // Names are written in the order they were read, so the last one written
    // is the last in that order, not in the map's.
    std::size_t lastNameStart = 0, at = 0;
    for (const ResourceEntry* resource : nameLayoutOrder(contents)) {
      // The order includes unnamed resources as well; they take no room in the name list.
      if (!resource->name) continue;
      lastNameStart = at;
      at += 1 + resource->name->size();
    }
    // A name starting at 0xFFFF would read back as no name, and a later one would not fit the
    // field. The last name may still extend beyond that point.
    if (lastNameStart >= kNoName) return false;
  }
  m->mapLength = m->nameListOffset + namesLength;
  // Resource data offsets have 24 bits.
  if (m->dataLength > 0x1000000) return false;
  // The map is compared first so that the unsigned subtraction in the second test cannot wrap
  // around.
  if (m->mapLength > limits.maxForkBytes ||
      kResourceDataOffset + m->dataLength > limits.maxForkBytes - m->mapLength) {
    return false;
  }
  return true;
}

}  // namespace

// Uses the same measurement as SerializeResourceFork, so a true result leaves lack of memory as
// that function's only failure under the same limits.
bool ResourceForkFits(const ResourceForkContents& contents, const ResourceForkLimits& limits) {
  ForkMeasure m;
  return measure(contents, limits, &m);
}

OSErr SerializeResourceFork(const ResourceForkContents& contents, std::vector<std::uint8_t>* fork,
                            const ResourceForkLimits& limits) {
  ForkMeasure m;
  // After this the narrowing casts below lose nothing, since each value has been checked against
  // its field.
  if (!measure(contents, limits, &m)) return ioErr;
  const std::size_t typeCount = m.typeCount;
  const std::size_t typeListLength = m.typeListLength;
  const std::size_t nameListOffset = m.nameListOffset;
  const std::size_t mapLength = m.mapLength;
  const std::size_t dataLength = m.dataLength;
  const std::size_t mapOffset = kResourceDataOffset + dataLength;

  std::vector<std::uint8_t> out;
  try {
    // The whole fork is allocated once at its final size, and `*fork` is replaced only at the end,
    // so a failure leaves the caller's bytes alone.
    out.assign(mapOffset + mapLength, 0);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  std::uint8_t* base = out.data();
  StoreBE32(base, std::uint32_t(kResourceDataOffset));
  StoreBE32(base + 4, std::uint32_t(mapOffset));
  StoreBE32(base + 8, std::uint32_t(dataLength));
  StoreBE32(base + 12, std::uint32_t(mapLength));
  std::memcpy(base + kResourceForkHeaderLength, contents.reserved.data(), kResourceReservedLength);

  std::uint8_t* map = base + mapOffset;
  // The map opens with a copy of the fork header, so the four header fields must be stored before
  // this.
  std::memcpy(map, base, kResourceForkHeaderLength);
  StoreBE16(map + 22, contents.fileAttributes);
  StoreBE16(map + 24, std::uint16_t(kMapHeaderLength));
  StoreBE16(map + 26, std::uint16_t(nameListOffset));
  std::uint8_t* typeList = map + kMapHeaderLength;
  // Zero types wrap round to 0xFFFF, which the parser's addition and mask turn back into zero.
  StoreBE16(typeList, std::uint16_t(typeCount - 1));  // 0xFFFF when there are none

  std::memcpy(map + kResourceForkHeaderLength, contents.mapScratch.data(),
              contents.mapScratch.size());

  // Data and names are laid out first, each in the order of the fork they
  // were read from; the map then points at them.
  std::unordered_map<const ResourceEntry*, std::uint32_t> dataOffsets;
  // Keyed by the entry's address, because the write order differs from the map order in which the
  // offsets are looked up below.
  std::unordered_map<const ResourceEntry*, std::uint16_t> nameOffsets;
  try {
    std::size_t dataAt = 0;
    for (const ResourceEntry* resource :
         layoutOrder(contents, [](const ResourceEntry& r) { return r.dataOffsetRead; })) {
      // Relative to the data area, so the first resource gets 0 and, if it has 10 bytes, the next
      // gets 14.
      dataOffsets[resource] = std::uint32_t(dataAt);
      std::uint8_t* at = base + kResourceDataOffset + dataAt;
      StoreBE32(at, std::uint32_t(resource->data.size()));
      // An empty resource still takes its four length bytes, but there is nothing to copy.
      if (resource->data.size()) std::memcpy(at + 4, resource->data.data(), resource->data.size());
      dataAt += 4 + resource->data.size();
    }
    std::size_t nameAt = 0;
    for (const ResourceEntry* resource : nameLayoutOrder(contents)) {
      if (!resource->name) continue;
      nameOffsets[resource] = std::uint16_t(nameAt);
      std::uint8_t* name = map + nameListOffset + nameAt;
      // The length byte comes before the characters, and no terminator follows.
      name[0] = std::uint8_t(resource->name->size());
      std::memcpy(name + 1, resource->name->data(), resource->name->size());
      nameAt += 1 + resource->name->size();
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }

  // Counts only the groups that are written, so that skipped empty ones leave no gap in the type
  // list and the entries match the measured count.
  std::size_t typeIndex = 0;
  // The first reference list starts right after the type entries, at 10 for one type or 18 for
  // two; the lists then follow each other in map order.
  std::size_t referenceAt = typeListLength;  // from the type list's start
  for (const auto& group : contents.types) {
    // Must skip the same groups as measure does, or the lists would not fit the space computed for
    // them.
    if (group.resources.empty()) continue;
    std::uint8_t* entry = typeList + 2 + kTypeEntryLength * typeIndex++;
    StoreBE32(entry, group.type);
    StoreBE16(entry + 4, std::uint16_t(group.resources.size() - 1));
    StoreBE16(entry + 6, std::uint16_t(referenceAt));
    for (const auto& resource : group.resources) {
      std::uint8_t* ref = typeList + referenceAt;
      referenceAt += kReferenceLength;
      StoreBE16(ref, std::uint16_t(resource->id));
      // Every named resource was given an offset in the name pass above, so the lookup finds an
      // existing entry.
      StoreBE16(ref + 2, resource->name ? nameOffsets[resource.get()] : kNoName);
      ref[4] = resource->attributes;
      StoreBE24(ref + 5, dataOffsets[resource.get()]);
      StoreBE32(ref + 8, resource->handleRead);
    }
  }
  *fork = std::move(out);
  return noErr;
}

// Gives 286 bytes: data and map both start at 256, the data is empty, and the map holds its header
// and the type count.
std::vector<std::uint8_t> EmptyResourceFork() {
  std::vector<std::uint8_t> fork;
  SerializeResourceFork(ResourceForkContents{}, &fork);
  return fork;
}

std::vector<std::uint8_t> TaggedEmptyResourceFork() {
  ResourceForkContents contents;
  // The terminating zero of the string is left out. The tag changes only the reserved area, so the
  // length and the map match those of EmptyResourceFork.
  std::memcpy(contents.reserved.data(), kBlankForkTag, sizeof(kBlankForkTag) - 1);
  std::vector<std::uint8_t> fork;
  SerializeResourceFork(contents, &fork);
  return fork;
}

// Tells a tagged empty fork from one whose reserved area is all zeros, a difference that
// IsBlankResourceFork ignores.
bool HasBlankReservedArea(const ResourceForkContents& contents) {
  return std::all_of(contents.reserved.begin(), contents.reserved.end(),
                     [](std::uint8_t b) { return b == 0; });
}

bool IsBlankResourceFork(std::span<const std::uint8_t> fork) {
  if (fork.empty()) return true;
  // Only the compact layout counts as blank: a fork without resources but of another length gives
  // false. This also ensures that the header fields below can be read.
  if (fork.size() != kEmptyForkLength) return false;
  if (LoadBE32(fork.data()) != kResourceDataOffset ||
      LoadBE32(fork.data() + 4) != kResourceDataOffset || LoadBE32(fork.data() + 8) != 0 ||
      LoadBE32(fork.data() + 12) != kMapHeaderLength + 2) {
    return false;
  }
  ResourceForkContents contents;
  // The header alone does not show that the type list is empty, so the map is parsed as well.
  return ParseResourceFork(fork, &contents) == ResourceForkStatus::kOk &&
         contents.resourceCount() == 0;
}

}  // namespace glyphmint
