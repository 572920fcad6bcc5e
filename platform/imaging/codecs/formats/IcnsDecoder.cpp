// ICNS: Apple icns data as images, one representation per colour element
// that can be decoded: those the icon reader decodes itself, and the JPEG
// 2000 elements of older files through the JPEG 2000 decoder (a module
// opened on demand; without it those elements are left out).
//
// A file is not read whole: its element headers and the elements the icon
// reader decodes are copied into a sparse copy of the file, and the large
// PNG and JPEG 2000 elements, of which only the one drawn is decoded, are
// read from the file only when they are.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IcnsImages.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"
#include "platform/imaging/codecs/SparseCopy.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"

namespace glyphmint::codecs {
namespace {

// All elements of one file together may decode to at most this many pixels
// (sixteen times the largest element type, 1024 × 1024): a file of many huge
// elements takes no more memory than a file of one.
constexpr std::uint64_t kMaxIcnsPixels = std::uint64_t(1) << 24;

// Double-density elements: their logical size is half their pixel size.
bool IsDoubleDensity(OSType type) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  return info && info->scale == 2;
}

std::uint64_t PixelsOf(const BitmapImageRep& bitmap) {
  return std::uint64_t(bitmap.pixelsWide()) * std::uint64_t(bitmap.pixelsHigh());
}

// The most pixels of an element the icon reader decodes whole. When the
// caller needs less than a large element holds, larger PNG elements are read
// reduced here instead, like any large PNG.
std::uint64_t WholeElementPixels(const DecodeLimits& limits) {
  if (limits.neededSide == 0) return limits.maxPixels;
  const std::uint64_t side = 4 * std::uint64_t(limits.neededSide);
  return std::min(limits.maxPixels, side * side);
}

// Adds `decoded`'s bitmaps that fit in the `pixelsLeft` of the file's
// budget, double-density ones at half their size: how many pixels the
// largest one has, 0 when none was added.
std::uint64_t AddElementBitmaps(DecodedImage decoded, bool doubleDensity, std::uint64_t& pixelsLeft,
                                std::vector<std::shared_ptr<ImageRep>>& reps) {
  std::uint64_t largest = 0;
  for (auto& rep : decoded.reps) {
    if (!rep->isBitmap()) continue;
    const std::uint64_t pixels = PixelsOf(static_cast<const BitmapImageRep&>(*rep));
    if (pixels > pixelsLeft) continue;
    pixelsLeft -= pixels;
    largest = std::max(largest, pixels);
    const Size full = rep->size();
    if (doubleDensity) rep->setSize({full.width / 2, full.height / 2});
    reps.push_back(std::move(rep));
  }
  return largest;
}

// An element that is decoded on its own, and the pixels its decode will
// have, told from the size it declares (0 when it declares none we read).
struct Candidate {
  IconElement element;
  std::uint64_t pixels = 0;
};

// Decodes the candidates, in file order. With `drawn` (the most pixels of
// the bitmaps decoded so far), only the one that will be drawn: the image is
// drawn from its bitmap of the most pixels, the first of equally large ones,
// so of the candidates only the first of the most pixels, when it has more
// than `*drawn`, is decoded (the next one when it fails). Candidates whose
// size cannot be told beforehand, or whose decode turns out other than
// declared, are all decoded as without `drawn`.
template <typename DecodeElement>
void AddCandidates(const std::vector<Candidate>& candidates, std::uint64_t* drawn,
                   std::uint64_t& pixelsLeft, std::vector<std::shared_ptr<ImageRep>>& reps,
                   DecodeElement decode) {
  bool told = drawn != nullptr;
  for (const Candidate& c : candidates) told = told && c.pixels != 0;
  if (told) {
    std::vector<const Candidate*> order;
    for (const Candidate& c : candidates) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Candidate* a, const Candidate* b) { return a->pixels > b->pixels; });
    bool asDeclared = true;
    for (const Candidate* c : order) {
      if (c->pixels <= *drawn) return;
      if (c->pixels > pixelsLeft) continue;  // beyond the file's budget
      std::vector<std::shared_ptr<ImageRep>> added;
      std::uint64_t budget = pixelsLeft;
      const std::uint64_t pixels =
          AddElementBitmaps(decode(c->element), IsDoubleDensity(c->element.type), budget, added);
      if (pixels == 0) continue;  // does not decode: the next one
      if (pixels == c->pixels) {
        pixelsLeft = budget;
        *drawn = pixels;
        for (auto& rep : added) reps.push_back(std::move(rep));
        return;
      }
      asDeclared = false;  // not the size it declared: decode them all
      break;
    }
    if (asDeclared) return;  // none decodes
  }
  for (const Candidate& c : candidates) {
    if (pixelsLeft == 0) return;
    const std::uint64_t pixels =
        AddElementBitmaps(decode(c.element), IsDoubleDensity(c.element.type), pixelsLeft, reps);
    if (drawn) *drawn = std::max(*drawn, pixels);
  }
}

// Adds the PNG elements above `wholePixels`, decoded reduced, that fit in
// the `pixelsLeft` of the file's budget.
void AddLargePngElements(const ByteSource& input, Bytes bytes, const DecodeLimits& limits,
                         std::uint64_t wholePixels, std::uint64_t* drawn, std::uint64_t& pixelsLeft,
                         std::vector<std::shared_ptr<ImageRep>>& reps) {
  std::vector<Candidate> candidates;
  ForEachIconElement(bytes, [&](const IconElement& element) {
    const ElementTypeInfo* info = FindElementTypeInfo(element.type);
    if (!info || element.data.size() < 24 || !StartsWith(element.data, "\x89PNG\r\n\x1a\n"))
      return true;
    const std::uint64_t width = LoadBE32(element.data.data() + 16);
    const std::uint64_t height = LoadBE32(element.data.data() + 20);
    if (width * height <= wholePixels) return true;  // the icon reader's
    // Read reduced: boxes of factor × factor, those at the edges cut short.
    const std::uint64_t factor = std::uint64_t(ReductionFactor(width, height, limits));
    const bool fits = FitsLimits(width, height, limits);
    candidates.push_back(
        {element, fits ? ((width + factor - 1) / factor) * ((height + factor - 1) / factor) : 0});
    return true;
  });
  AddCandidates(candidates, drawn, pixelsLeft, reps, [&](const IconElement& element) {
    return DecodePng(input.range(element.offset + kElementHeaderSize, element.data.size()), limits);
  });
}

// The pixels of the image area a JPEG 2000 codestream's SIZ segment
// declares, 0 when `data` does not start with one.
std::uint64_t CodestreamPixels(Bytes data) {
  if (data.size() < 24 || LoadBE16(data.data()) != 0xFF4F || LoadBE16(data.data() + 2) != 0xFF51)
    return 0;
  const std::uint64_t width = LoadBE32(data.data() + 8), height = LoadBE32(data.data() + 12);
  const std::uint64_t left = LoadBE32(data.data() + 16), top = LoadBE32(data.data() + 20);
  return width > left && height > top ? (width - left) * (height - top) : 0;
}

// The pixels a JPEG 2000 element declares: a bare codestream's, or that of
// the codestream box of a JP2 file; 0 when it is not found. A decode gives
// as many or, with every component subsampled, fewer.
std::uint64_t DeclaredJpeg2000Pixels(Bytes data) {
  if (const std::uint64_t pixels = CodestreamPixels(data)) return pixels;
  std::size_t at = 0;
  while (data.size() - at >= 8) {
    std::uint64_t length = LoadBE32(data.data() + at);
    std::size_t header = 8;
    if (length == 1) {
      if (data.size() - at < 16) return 0;
      length =
          std::uint64_t(LoadBE32(data.data() + at + 8)) << 32 | LoadBE32(data.data() + at + 12);
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    if (length < header || length > data.size() - at) return 0;
    if (std::memcmp(data.data() + at + 4, "jp2c", 4) == 0)
      return CodestreamPixels(data.subspan(at + header, std::size_t(length) - header));
    at += std::size_t(length);
  }
  return 0;
}

// Adds the JPEG 2000 elements that fit in the `pixelsLeft` of the file's
// budget.
void AddJpeg2000Elements(const ByteSource& input, Bytes bytes, const DecodeLimits& limits,
                         std::uint64_t* drawn, std::uint64_t& pixelsLeft,
                         std::vector<std::shared_ptr<ImageRep>>& reps) {
  std::vector<Candidate> candidates;
  ForEachIconElement(bytes, [&](const IconElement& element) {
    if (SniffJpeg2000(element.data))
      candidates.push_back({element, DeclaredJpeg2000Pixels(element.data)});
    return true;
  });
  AddCandidates(candidates, drawn, pixelsLeft, reps, [&](const IconElement& element) {
    DecodeLimits elementLimits = limits;
    elementLimits.maxPixels = std::min(limits.maxPixels, pixelsLeft);
    elementLimits.neededSide = 0;  // icns elements are drawn at their own size
    if (!input.isFile()) return DecodeJpeg2000(element.data, elementLimits);
    std::vector<std::uint8_t> buffer;
    Bytes data;
    try {
      if (!input.view(element.offset + kElementHeaderSize, element.data.size(), buffer, data))
        return DecodeFailure(DecodeStatus::kUnreadable);
    } catch (const std::bad_alloc&) {
      return DecodeFailure(DecodeStatus::kOutOfMemory);
    }
    return DecodeJpeg2000(data, elementLimits);
  });
}

// Why icns data gave no picture: a broken layout, elements beyond the pixel
// limit, or none that decodes (masks alone, damaged elements).
DecodeStatus WhyNoPicture(Bytes bytes, const DecodeLimits& limits) {
  if (CheckIcnsLayout(bytes) != IcnsStatus::kOk) return DecodeStatus::kCorrupt;
  bool beyondLimits = false;
  ForEachIconElement(bytes, [&](const IconElement& element) {
    const ElementTypeInfo* info = FindElementTypeInfo(element.type);
    const std::uint64_t side = info ? std::uint64_t(info->pixelSize) : 0;
    if (side * side > limits.maxPixels) beyondLimits = true;
    return !beyondLimits;
  });
  return beyondLimits ? DecodeStatus::kTooLarge : DecodeStatus::kCorrupt;
}

// How many of an element's first bytes the choice of elements reads: the
// signatures, a PNG's IHDR, a JPEG 2000 codestream's SIZ segment.
constexpr std::uint64_t kElementPrefixBytes = 64;

// True when the icon reader may read all of an element: every element of a
// type it knows but JPEG 2000 ones and PNG images of more than
// `wholePixels`, which it leaves out after their first bytes (a mask's bytes
// are read as a mask, whatever they start with).
bool ReadWhole(OSType type, Bytes data, std::uint64_t wholePixels) {
  const ElementTypeInfo* info = FindElementTypeInfo(type);
  if (!info) return false;
  if (info->layout == RawLayout::kMask8 || info->layout == RawLayout::kOneBitAndMask) return true;
  if (SniffJpeg2000(data)) return false;
  if (data.size() < 24 || !StartsWith(data, "\x89PNG\r\n\x1a\n")) return true;
  return std::uint64_t(LoadBE32(data.data() + 16)) * LoadBE32(data.data() + 20) <= wholePixels;
}

// Copies the box headers of a JPEG 2000 element at `at` that
// DeclaredJpeg2000Pixels walks, up to the codestream's SIZ segment.
bool CopyJpeg2000Boxes(SparseCopy& copy, std::uint64_t at, std::uint64_t size) {
  std::uint64_t box = 0;
  while (size - box >= 8) {
    if (!copy.fill(at + box, 16)) return false;
    std::uint64_t length = LoadBE32(copy.at(at + box));
    std::uint64_t header = 8;
    if (length == 1) {
      if (size - box < 16) return true;
      length =
          std::uint64_t(LoadBE32(copy.at(at + box + 8))) << 32 | LoadBE32(copy.at(at + box + 12));
      header = 16;
    } else if (length == 0) {
      length = size - box;
    }
    if (length < header || length > size - box) return true;
    if (std::memcmp(copy.at(at + box + 4), "jp2c", 4) == 0)
      return copy.fill(at + box + header, kElementPrefixBytes);
    box += length;
  }
  return true;
}

// Copies into `copy` all that is read of icns data before an element is
// decoded from the file: the header, every element's header and first
// bytes, the box headers of JPEG 2000 elements, and the whole of the
// elements the icon reader may read (see ReadWhole).
bool CopyElementsRead(SparseCopy& copy, std::uint64_t size, std::uint64_t wholePixels) {
  if (!copy.fill(0, kIcnsHeaderSize)) return false;
  // Data whose layout is refused is not read past its header.
  if (size < kIcnsHeaderSize || size > UINT32_MAX || LoadBE32(copy.at(4)) != size) return true;
  for (std::uint64_t at = kIcnsHeaderSize; size - at >= kElementHeaderSize;) {
    if (!copy.fill(at, kElementHeaderSize + kElementPrefixBytes)) return false;
    const std::uint64_t length = LoadBE32(copy.at(at + 4));
    if (length < kElementHeaderSize || length > size - at) return true;
    const std::uint64_t dataAt = at + kElementHeaderSize;
    const Bytes data(copy.at(dataAt), std::size_t(length - kElementHeaderSize));
    if (SniffJpeg2000(data) && !CopyJpeg2000Boxes(copy, dataAt, data.size())) return false;
    if (ReadWhole(LoadBE32(copy.at(at)), data, wholePixels) && !copy.fill(dataAt, data.size()))
      return false;
    at += length;
  }
  return true;
}

}  // namespace

bool SniffIcns(Bytes bytes) { return StartsWith(bytes, "icns"); }

DecodedImage DecodeIcns(const ByteSource& input, const DecodeLimits& limits) {
  if (input.size() > limits.maxFileBytes) return DecodeFailure(DecodeStatus::kTooLarge);
  const std::uint64_t wholePixels = WholeElementPixels(limits);
  // The bytes the container is read from: the input itself in memory, or a
  // sparse copy of a file.
  SparseCopy copy(input);
  Bytes bytes = input.memory();
  if (input.isFile()) {
    if (!copy.allocate()) return DecodeFailure(DecodeStatus::kOutOfMemory);
    if (!CopyElementsRead(copy, input.size(), wholePixels))
      return DecodeFailure(DecodeStatus::kUnreadable);
    bytes = copy.bytes();
  }
  std::vector<std::shared_ptr<ImageRep>> reps;
  // One budget for the whole file, over every element of every kind.
  std::uint64_t pixelsLeft = kMaxIcnsPixels;
  // With a needed side the caller draws one bitmap, the one of the most
  // pixels: of the elements decoded on their own (large PNG, JPEG 2000) only
  // that one is decoded.
  std::uint64_t drawnPixels = 0;
  std::uint64_t* drawn = limits.neededSide != 0 ? &drawnPixels : nullptr;
  for (auto& bitmap : ReadIcnsImages(bytes, wholePixels, pixelsLeft)) {
    if (!bitmap) continue;
    pixelsLeft -= std::min(pixelsLeft, PixelsOf(*bitmap));
    drawnPixels = std::max(drawnPixels, PixelsOf(*bitmap));
    reps.push_back(std::move(bitmap));
  }
  if (wholePixels < limits.maxPixels)
    AddLargePngElements(input, bytes, limits, wholePixels, drawn, pixelsLeft, reps);
  AddJpeg2000Elements(input, bytes, limits, drawn, pixelsLeft, reps);
  if (reps.empty()) return DecodeFailure(WhyNoPicture(bytes, limits));

  DecodedImage image;
  std::uint64_t largest = 0;
  for (auto& rep : reps) {
    const auto* bitmap = static_cast<const BitmapImageRep*>(rep.get());
    // The image takes the logical size of its largest element (as the
    // picture it holds, reduced or not); of elements with as many pixels, the
    // larger size (the single-density one).
    const std::uint64_t pixels =
        std::uint64_t(bitmap->nativePixelsWide()) * std::uint64_t(bitmap->nativePixelsHigh());
    if (pixels > largest || (pixels == largest && rep->size().width > image.size.width)) {
      largest = pixels;
      image.size = rep->size();
    }
    image.reps.push_back(std::move(rep));
  }
  return image;
}

}  // namespace glyphmint::codecs
