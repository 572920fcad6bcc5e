// Fuzz target: the AppleDouble sidecar and resource-fork readers, and their
// writers as round trips, and the readers of file servers' copies of Finder
// information. Every input is read both ways: as a sidecar (and
// the fork inside it as a resource fork) and as a raw resource fork. What
// reads must write back and read again to the same thing; anything else is a
// broken invariant and aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/ResourceFork.h"
#include "platform/files/ServerFinderInfo.h"

namespace {

using glyphmint::AppleDoubleFile;
using glyphmint::AppleDoubleFinderInfo;
using glyphmint::AppleDoubleLimits;
using glyphmint::AppleDoubleStatus;
using glyphmint::AppleDoubleUpdate;
using glyphmint::noErr;
using glyphmint::ResourceForkContents;
using glyphmint::ResourceForkLimits;
using glyphmint::ResourceForkStatus;

constexpr std::size_t kLimit = std::size_t(1) << 20;

[[noreturn]] void Broken() { std::abort(); }

bool SameContents(const ResourceForkContents& a, const ResourceForkContents& b) {
  if (a.fileAttributes != b.fileAttributes || a.reserved != b.reserved ||
      a.mapScratch != b.mapScratch)
    return false;
  std::vector<const glyphmint::ResourceEntry*> ra, rb;
  std::vector<glyphmint::ResType> ta, tb;
  for (const auto& g : a.types)
    for (const auto& r : g.resources) ra.push_back(r.get()), ta.push_back(g.type);
  for (const auto& g : b.types)
    for (const auto& r : g.resources) rb.push_back(r.get()), tb.push_back(g.type);
  if (ra.size() != rb.size() || ta != tb) return false;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    if (ra[i]->id != rb[i]->id || ra[i]->name != rb[i]->name ||
        ra[i]->attributes != rb[i]->attributes || ra[i]->handleRead != rb[i]->handleRead ||
        !std::ranges::equal(ra[i]->data.bytes(), rb[i]->data.bytes())) {
      return false;
    }
  }
  return true;
}

std::vector<const glyphmint::ResourceEntry*> InMapOrder(const ResourceForkContents& contents) {
  std::vector<const glyphmint::ResourceEntry*> all;
  for (const auto& g : contents.types)
    for (const auto& r : g.resources) all.push_back(r.get());
  return all;
}

// Data and names are written back in the order they were read: two resources
// whose data (or names) stood one before the other still do.
template <typename OffsetRead>
bool KeepsReadOrder(const ResourceForkContents& read, const ResourceForkContents& again,
                    OffsetRead offsetRead) {
  const auto a = InMapOrder(read), b = InMapOrder(again);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // (read, again)
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto at = offsetRead(*a[i]), bt = offsetRead(*b[i]);
    if (at.has_value() != bt.has_value()) return false;
    if (at) placed.emplace_back(*at, *bt);
  }
  std::sort(placed.begin(), placed.end());
  // Every resource placed after another in the fork read is placed after
  // all of those in the fork written.
  std::uint32_t highestBefore = 0;
  bool any = false;
  for (std::size_t i = 0; i < placed.size();) {
    std::size_t end = i;
    std::uint32_t highest = 0;
    while (end < placed.size() && placed[end].first == placed[i].first) {
      if (any && placed[end].second <= highestBefore) return false;
      highest = std::max(highest, placed[end].second);
      ++end;
    }
    highestBefore = any ? std::max(highestBefore, highest) : highest;
    any = true;
    i = end;
  }
  return true;
}

std::optional<std::uint32_t> DataOffset(const glyphmint::ResourceEntry& r) {
  return r.dataOffsetRead;
}
std::optional<std::uint32_t> NameOffset(const glyphmint::ResourceEntry& r) {
  if (!r.nameOffsetRead) return std::nullopt;
  return *r.nameOffsetRead;
}

// Every resource taken out, as the Resource Manager leaves such a fork:
// nothing when it was made here from nothing, else the tagged empty form.
// Either is a blank fork that reads with no resources and, for the tagged
// one, with the reserved area of that form.
void FuzzEmptied(const ResourceForkContents& contents, const ResourceForkLimits& limits) {
  ResourceForkContents emptied;
  emptied.reserved = contents.reserved;
  emptied.mapScratch = contents.mapScratch;
  emptied.fileAttributes = contents.fileAttributes;
  for (const auto& g : contents.types) emptied.types.push_back({g.type, {}});
  std::vector<std::uint8_t> written;
  if (glyphmint::SerializeResourceFork(emptied, &written, limits) != noErr) Broken();
  ResourceForkContents back;
  if (glyphmint::ParseResourceFork(written, &back, limits) != ResourceForkStatus::kOk ||
      back.resourceCount() != 0 || !back.types.empty() || back.reserved != contents.reserved)
    Broken();
  const std::vector<std::uint8_t> left = glyphmint::HasBlankReservedArea(contents)
                                             ? std::vector<std::uint8_t>()
                                             : glyphmint::TaggedEmptyResourceFork();
  if (!glyphmint::IsBlankResourceFork(left)) Broken();
  if (!glyphmint::IsBlankResourceFork(written)) Broken();
}

void FuzzFork(std::span<const std::uint8_t> fork) {
  ResourceForkLimits limits;
  limits.maxForkBytes = kLimit;
  ResourceForkContents contents;
  if (glyphmint::ParseResourceFork(fork, &contents, limits) != ResourceForkStatus::kOk) return;
  if (contents.resourceCount() * 12 > fork.size()) Broken();
  std::vector<std::uint8_t> written;
  // A fork that reads may still not write back within the limits (names that
  // the original shared, for one); that is refused, not broken.
  if (glyphmint::SerializeResourceFork(contents, &written, limits) != noErr) return;
  ResourceForkContents again;
  if (glyphmint::ParseResourceFork(written, &again, limits) != ResourceForkStatus::kOk) Broken();
  if (!SameContents(contents, again)) Broken();
  if (!KeepsReadOrder(contents, again, DataOffset) || !KeepsReadOrder(contents, again, NameOffset))
    Broken();
  // What was written here once comes back byte for byte.
  std::vector<std::uint8_t> twice;
  if (glyphmint::SerializeResourceFork(again, &twice, limits) != noErr || twice != written)
    Broken();
  FuzzEmptied(contents, limits);

  // One resource taken out: the others keep their order and bytes.
  if (contents.resourceCount() < 2) return;
  ResourceForkContents fewer;
  if (glyphmint::ParseResourceFork(written, &fewer, limits) != ResourceForkStatus::kOk) Broken();
  auto& group = fewer.types[fork.size() % fewer.types.size()];
  if (group.resources.empty()) return;
  group.resources.erase(group.resources.begin() +
                        std::ptrdiff_t(fork.size() % group.resources.size()));
  std::vector<std::uint8_t> smaller;
  if (glyphmint::SerializeResourceFork(fewer, &smaller, limits) != noErr) Broken();
  ResourceForkContents read;
  if (glyphmint::ParseResourceFork(smaller, &read, limits) != ResourceForkStatus::kOk ||
      !SameContents(fewer, read) || !KeepsReadOrder(fewer, read, DataOffset) ||
      !KeepsReadOrder(fewer, read, NameOffset))
    Broken();
}

void FuzzSidecar(const std::uint8_t* data, std::size_t size) {
  AppleDoubleLimits limits;
  limits.maxFileBytes = kLimit;
  AppleDoubleFile file;
  if (glyphmint::ParseAppleDouble(std::vector<std::uint8_t>(data, data + size), &file, limits) !=
      AppleDoubleStatus::kOk) {
    return;
  }
  for (const auto& e : file.entries) {
    if (std::size_t(e.offset) + e.length > file.bytes.size()) Broken();
  }
  FuzzFork(file.resourceFork());

  // Write new Finder information and a new fork; both must come back, and
  // every other entry's bytes must be as they were.
  AppleDoubleFinderInfo info{};
  for (std::size_t i = 0; i < info.size(); ++i) info[i] = std::uint8_t(size + i);
  const std::vector<std::uint8_t> fork(size % 97, std::uint8_t(size));
  AppleDoubleUpdate update;
  update.finderInfo = info;
  update.resourceFork = fork;
  std::vector<std::uint8_t> rebuilt;
  if (glyphmint::BuildAppleDouble(&file, update, &rebuilt, limits) != noErr) return;
  AppleDoubleFile back;
  if (glyphmint::ParseAppleDouble(rebuilt, &back, limits) != AppleDoubleStatus::kOk) Broken();
  if (back.finderInfo() != info || !std::ranges::equal(back.resourceFork(), fork)) Broken();
  // The fork ends the file, so that it can grow without moving anything.
  const auto* forkEntry = back.find(glyphmint::kAppleDoubleResourceForkID);
  if (!forkEntry || std::size_t(forkEntry->offset) + forkEntry->length != back.bytes.size())
    Broken();
  for (const auto& e : file.entries) {
    if (e.id == glyphmint::kAppleDoubleResourceForkID ||
        e.id == glyphmint::kAppleDoubleFinderInfoID)
      continue;
    const auto* moved = back.find(e.id);
    if (!moved || moved->length != e.length ||
        std::memcmp(back.bytes.data() + moved->offset, file.bytes.data() + e.offset, e.length) != 0)
      Broken();
  }
}

}  // namespace

// The input as a file server's copy of Finder information: where a parser
// finds the 32 bytes, they lie inside the value.
void FuzzServerCopy(std::span<const std::uint8_t> value) {
  for (const auto offset :
       {glyphmint::NetatalkFinderInfoOffset(value), glyphmint::AfpInfoFinderInfoOffset(value)}) {
    if (offset && *offset + glyphmint::kAppleDoubleFinderInfoLength > value.size()) Broken();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLimit) return 0;
  FuzzSidecar(data, size);
  FuzzServerCopy({data, size});
  FuzzFork({data, size});
  return 0;
}
