// The library's own pieces behind Emblemset: the converters from a bitmap to
// each raw element form, the resampling into an icon square, the resource
// step of the custom-icon operations, thumbnail building for the other
// sources of the library, and the seam through which tests make one
// thumbnail size fail. Used by the emblemset sources and their tests;
// not part of the interface that clients see.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "emblemset/Emblemset.h"
#include "platform/MacTypes.h"
#include "platform/bitmap/BitmapImageRep.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/imaging/Image.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// ---- Converters: raw element data for a square bitmap of side
// `requiredPixelSize`, or null (logged) for a bitmap that is not that square
// or not 8-bit RGB(A).

// 32-bit colour, four bytes a pixel: alpha, red, green, blue, colour not
// premultiplied.
Handle get32BitDataFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize);
// The same colour in the order PNG elements take it: red, green, blue, alpha
// (logged as the 32-bit converter), so that they are not reordered twice.
Handle get32BitRGBADataFromBitmapImageRep(const BitmapImageRep& bitmap,
                                          std::int32_t requiredPixelSize);
// One index of the 8-bit system palette per pixel.
Handle get8BitDataFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize);
// One opacity byte per pixel.
Handle get8BitMaskFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize);
// The 1-bit icon and its mask: two equal planes of one bit per pixel.
Handle get1BitMaskFromBitmapImageRep(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize);

using ElementConverter = Handle (*)(const BitmapImageRep& bitmap, std::int32_t requiredPixelSize);

// The converter that makes raw data of `layout`; null for a layout that no
// element of the full set has.
ElementConverter ConverterForLayout(RawLayout layout) noexcept;

// A new, fully transparent square image of side `toIconWidth` with `image`
// drawn into it fitted and centred; null when the square cannot be made.
std::unique_ptr<Image> resampleImage(const Image& image, std::int32_t toIconWidth,
                                     unsigned usingImageInterpolation);

// Adds the element `elementType` of `set` as a resource of the current
// resource file. False when there is no current resource file, or the
// element is missing or empty.
bool addResourceType(const Emblemset& set, OSType elementType, std::int32_t asResID);

template <typename... Parameters, typename... Arguments>
std::unique_ptr<Emblemset> Emblemset::made(bool (Emblemset::*initialiser)(Parameters...),
                                           Arguments&&... arguments) {
  std::unique_ptr<Emblemset> set(new (std::nothrow) Emblemset);
  if (!set || !((*set).*initialiser)(std::forward<Arguments>(arguments)...)) return nullptr;
  return set;
}

// The icns data of an icon set, for the library's own pieces that store
// elements without converting them through setEmblemsetElement.
class EmblemsetDataAccess {
 public:
  static Handle& emblemsetData(Emblemset& set) { return set.hEmblemset; }
};

namespace thumbnails {

using ResampleFunction = std::unique_ptr<Image> (*)(const Image& image, std::int32_t toIconWidth,
                                                    unsigned usingImageInterpolation);

// What thumbnail building resamples with: resampleImage unless a test has put
// another function here.
extern ResampleFunction resample;

// The pixels (0, 0, side, side) of an icon square as a new bitmap in the
// captured layout, or null.
std::shared_ptr<BitmapImageRep> CaptureSquare(Image& square, std::int32_t side);

// The rows of the RGBA data (straight colour) that resampling `image` into a
// square of `side`, capturing it and converting the capture gives, made
// without drawing when that resampling is one source pixel per canvas pixel
// (a square bitmap stored at `side` × `side`); valid while `image` is. Empty
// when it is not one pixel per pixel, or memory cannot be had: the caller
// then draws.
PngRowSource RowsDrawnAtOwnSize(const Image& image, std::int32_t side,
                                unsigned usingImageInterpolation);

// The capture (0, 0, side, side) of `image` resampled into a square of
// `side`, made the same way without drawing; null when that resampling is not
// one pixel per pixel, or memory cannot be had.
std::shared_ptr<BitmapImageRep> CaptureDrawnAtOwnSize(const Image& image, std::int32_t side,
                                                      unsigned usingImageInterpolation);

// For a side below 512, an image of its own drawn for that side, or null.
using SideSource = std::function<const Image*(std::int32_t side)>;

// For a high-resolution element type, the image it is drawn from, or null to
// leave it out.
using HighResolutionSource = std::function<const Image*(OSType type)>;

// Sets the full set's elements in `set` (initialised): ic09 from `image`,
// each smaller side from the image `ownSource` gives for it, else from the
// 512 rendition; with `highResolutionSource`, then the high-resolution
// elements from the images it gives and a table of contents. Every element is
// made on the pool; one drawn at 512 from `image` itself is ic09's bytes.
// False, with nothing set, when any element cannot be made.
bool BuildElements(Emblemset& set, const Image& image, unsigned usingImageInterpolation,
                   const SideSource& ownSource, const HighResolutionSource& highResolutionSource);

// Adds the high-resolution elements, each drawn from the image `source` gives
// for it (made on the pool, stored in order), then a table of contents. False
// when any of them cannot be made; the others stay.
bool AddHighResolutionElements(Emblemset& set, const HighResolutionSource& source,
                               unsigned usingImageInterpolation);

using PngEncodeFunction = Handle (*)(const std::uint8_t* pixels, PixelOrder order, int width,
                                     int height, std::size_t bytesPerRow,
                                     const PngWriteOptions& options);

// What the PNG elements are written with: EncodePngRGBA unless a test has put
// another function here.
extern PngEncodeFunction encodePng;

}  // namespace thumbnails

}  // namespace glyphmint
