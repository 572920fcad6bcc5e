// Fuzz target: the AppleDouble sidecar and resource-fork readers, and their
// writers as round trips. Every input is read both ways: as a sidecar (and
// the fork inside it as a resource fork) and as a raw resource fork. What
// reads must write back and read again to the same thing; anything else is a
// broken invariant and aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/ResourceFork.h"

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
  if (a.fileAttributes != b.fileAttributes || a.reserved != b.reserved) return false;
  std::vector<const glyphmint::ResourceEntry*> ra, rb;
  std::vector<glyphmint::ResType> ta, tb;
  for (const auto& g : a.types)
    for (const auto& r : g.resources) ra.push_back(r.get()), ta.push_back(g.type);
  for (const auto& g : b.types)
    for (const auto& r : g.resources) rb.push_back(r.get()), tb.push_back(g.type);
  if (ra.size() != rb.size() || ta != tb) return false;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    if (ra[i]->id != rb[i]->id || ra[i]->name != rb[i]->name ||
        ra[i]->attributes != rb[i]->attributes ||
        !std::ranges::equal(ra[i]->data.bytes(), rb[i]->data.bytes())) {
      return false;
    }
  }
  return true;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLimit) return 0;
  FuzzSidecar(data, size);
  FuzzFork({data, size});
  return 0;
}
