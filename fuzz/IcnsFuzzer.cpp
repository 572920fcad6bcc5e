// Fuzz target: the icns container reader. Every input is read as icns data:
// every element of every known type is fetched in its raw form and stored
// again into new icns data, which must give the same raw form back; an element
// is replaced in the input icns data itself, which must stay well-formed with
// every other element untouched; and all of the icns data is read as images. The
// input is also packed and unpacked as a colour channel. Anything that breaks
// these invariants aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IcnsImages.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/RunLengthPacking.h"

namespace {

using namespace glyphmint;

constexpr std::size_t kMaxInput = std::size_t(1) << 20;
constexpr std::uint64_t kMaxImagePixels = 1024 * 1024;
// Storing re-encodes; for PNG that is slow, so only the small ones are.
constexpr int kMaxPngRoundTripSide = 128;

[[noreturn]] void Broken() { std::abort(); }

// The types to fetch: every known type, and every type the icns data holds.
std::vector<OSType> TypesToFetch(std::span<const std::uint8_t> icnsData) {
  std::vector<OSType> types;
  for (const ElementTypeInfo& info : ElementTypes()) types.push_back(info.type);
  ForEachIconElement(icnsData, [&](const IconElement& e) {
    if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
    return types.size() < 64;
  });
  return types;
}

// Packed RGB does not keep alpha: compare what it keeps.
bool SameStoredContent(const ElementTypeInfo* info, std::span<const std::uint8_t> a,
                       std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  const bool dropsAlpha = info && (info->encoding == ElementEncoding::kPackedRGB ||
                                   info->encoding == ElementEncoding::kPackedRGBAfterZeroPrefix);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (dropsAlpha && i % 4 == 0) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

void FetchAndStoreAgain(const Handle& icns, OSType type) {
  Handle raw = NewHandle(0);
  const OSErr err = GetEmblemsetData(icns, type, raw);
  if (err != noErr) {
    // Icns data that is not well-formed is refused as a whole; one that is
    // either lacks the element or cannot decode it.
    const bool wellFormed = IsWellFormedIcns(icns.bytes());
    if (wellFormed != (err != paramErr)) Broken();
    if (wellFormed && err != noSuchIconErr && err != noIconDataAvailableErr && err != memFullErr)
      Broken();
    return;
  }
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  if (info && raw.size() != RawElementSize(*info)) Broken();
  if (info && info->encoding == ElementEncoding::kPNG && info->pixelSize > kMaxPngRoundTripSide)
    return;
  if (type == kTableOfContentsType) return;  // kept by the container, not settable

  Handle copy = NewHandle(0);
  const OSErr stored = SetEmblemsetData(copy, type, raw);
  if (stored == memFullErr) return;
  if (stored != noErr || !IsWellFormedIcns(copy.bytes())) Broken();
  Handle back = NewHandle(0);
  if (GetEmblemsetData(copy, type, back) != noErr) Broken();
  if (!SameStoredContent(info, raw.bytes(), back.bytes())) Broken();
}

// Replaces (or adds) one element of the input icns data: the icns data stays
// well-formed and every other element keeps its bytes.
void ReplaceOneElement(const Handle& original, std::span<const std::uint8_t> input) {
  if (!IsWellFormedIcns(original.bytes())) return;
  static const OSType kTypes[] = {fourCC("is32"), fourCC("s8mk"), fourCC("ics#"), fourCC("abcd")};
  const OSType type = kTypes[input.empty() ? 0 : input.back() % 4];
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  const std::size_t size = info ? RawElementSize(*info) : input.size() % 64;
  std::vector<std::uint8_t> rawBytes(size);
  for (std::size_t i = 0; i < size; ++i) rawBytes[i] = input.empty() ? 0 : input[i % input.size()];
  Handle raw = NewHandleWithBytes(rawBytes);
  Handle icns = NewHandleWithBytes(original.bytes());
  if (!raw || !icns) return;
  const OSErr err = SetEmblemsetData(icns, type, raw);
  if (err == memFullErr) return;
  if (err != noErr || !IsWellFormedIcns(icns.bytes())) Broken();

  // Every element of the original other than the replaced one (and the
  // table of contents, which is updated) is still there, in order, as it was.
  std::vector<IconElement> before, after;
  ForEachIconElement(original.bytes(),
                     [&](const IconElement& e) { return before.push_back(e), true; });
  ForEachIconElement(icns.bytes(), [&](const IconElement& e) { return after.push_back(e), true; });
  bool replaced = false;
  std::size_t j = 0;
  for (const IconElement& e : before) {
    if (j >= after.size() || after[j].type != e.type) Broken();
    const bool isTarget = e.type == type && !replaced;
    if (isTarget) replaced = true;
    if (!isTarget && e.type != kTableOfContentsType && !std::ranges::equal(e.data, after[j].data))
      Broken();
    ++j;
  }
  if (after.size() != before.size() + (replaced ? 0 : 1)) Broken();
  Handle back = NewHandle(0);
  if (GetEmblemsetData(icns, type, back) != noErr) Broken();
  if (!SameStoredContent(info, raw.bytes(), back.bytes())) Broken();
}

void ReadImages(std::span<const std::uint8_t> icnsData) {
  for (const auto& image : ReadIcnsImages(icnsData, kMaxImagePixels)) {
    if (!image || !image->isRGBA8() || image->pixelsWide() < 1 || image->pixelsHigh() < 1) Broken();
    if (std::uint64_t(image->pixelsWide()) * std::uint64_t(image->pixelsHigh()) > kMaxImagePixels)
      Broken();
  }
}

// The input as one channel: packing and unpacking give it back, and so does
// the lengthened form.
void PackAndUnpack(std::span<const std::uint8_t> channel) {
  std::vector<std::uint8_t> packed(PackedChannelBound(channel.size()) + 2);
  std::size_t length = PackChannel(channel.data(), channel.size(), packed.data());
  if (length > PackedChannelBound(channel.size())) Broken();
  std::vector<std::uint8_t> back(channel.size());
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t offset = 0;
    if (!UnpackChannel({packed.data(), length}, &offset, back.data(), 1, back.size())) Broken();
    if (offset != length || !std::ranges::equal(back, channel)) Broken();
    const std::size_t before = length;
    if (pass == 0 && !LengthenPackedData(packed.data(), &length, packed.size(), true)) return;
    if (pass == 0 && (length < before + 1 || length > before + 2)) Broken();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const std::uint8_t> input(data, size);
  Handle icns = NewHandleWithBytes(input);
  if (!icns) return 0;
  for (OSType type : TypesToFetch(input)) FetchAndStoreAgain(icns, type);
  ReplaceOneElement(icns, input);
  ReadImages(input);
  if (size > 0) PackAndUnpack(input.subspan(0, std::min<std::size_t>(size, 4096)));
  return 0;
}
