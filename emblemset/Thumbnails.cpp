// Building a full icon set from one image: the 512 rendition from the source,
// every smaller one from the 512 rendition.
#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/core/WorkPool.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementCodec.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementWriter.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Resampler.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace thumbnails {
ResampleFunction resample = &resampleImage;

std::shared_ptr<BitmapImageRep> CaptureSquare(Image& square, std::int32_t side) {
  if (!square.lockFocus()) return nullptr;
  auto capture =
      BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, float(side), float(side)));
  square.unlockFocus();
  return capture;
}
}  // namespace thumbnails

namespace {

// One element on its way into the icns data: converted and encoded by a task
// of the pool while the caller makes the next sizes, and stored later in
// table order, so that the icns data is what setting the elements one by one
// gives, made on any number of threads.
struct PendingElement {
  OSType type = 0;
  bool converted = false;  // false: the converter gave null
  OSErr encoding = memFullErr;
  Handle stored;
  // Stored as the bytes of this other element, whose pixels are the same.
  const PendingElement* sameAs = nullptr;
  // Why the picture could not be drawn, when a pool thread drew it: its
  // record stays with that thread.
  LastError cause;
};

bool IsPngElement(const ElementTypeInfo& info) {
  return info.encoding == ElementEncoding::kPNG && info.layout == RawLayout::kARGB32;
}

// Encodes PNG element `info` from its RGBA data into `pending`; one of 256
// pixels and more is compressed in slices on the pool.
void EncodePngElement(const ElementTypeInfo& info, const Handle& rgba, PendingElement& pending) {
  pending.type = info.type;
  if (!rgba) return;
  pending.converted = true;
  PngWriteOptions options;
  options.threads = info.pixelSize >= 256 ? workpool::Threads() : 1;
  const int side = info.pixelSize;
  pending.stored = thumbnails::encodePng(rgba.data(), PixelOrder::kRGBA, side, side,
                                         std::size_t(side) * 4, options);
  pending.encoding = pending.stored ? noErr : memFullErr;
}

// The same from rows that `rows` makes as the writer filters them.
void EncodePngElement(const ElementTypeInfo& info, const PngRowSource& rows,
                      PendingElement& pending) {
  pending.type = info.type;
  pending.converted = true;
  PngWriteOptions options;
  options.threads = info.pixelSize >= 256 ? workpool::Threads() : 1;
  pending.stored = EncodePngRows(rows, info.pixelSize, info.pixelSize, options);
  pending.encoding = pending.stored ? noErr : memFullErr;
}

// Converts and encodes element `info` from `capture` into `pending`.
void MakeElement(const ElementTypeInfo& info, const BitmapImageRep& capture,
                 PendingElement& pending) {
  pending.type = info.type;
  if (IsPngElement(info)) {
    EncodePngElement(info, get32BitRGBADataFromBitmapImageRep(capture, info.pixelSize), pending);
    return;
  }
  const ElementConverter converter = ConverterForLayout(info.layout);
  Handle raw = converter ? converter(capture, info.pixelSize) : Handle();
  if (!raw) return;
  pending.converted = true;
  pending.encoding = EncodeIconElement(info.type, raw.bytes(), &pending.stored);
}

// Stores `pending` as setEmblemsetElement would have; false (logged as it
// would have been) when the element could not be made or stored.
bool StoreElement(Handle& icns, const PendingElement& pending) {
  const PendingElement& made = pending.sameAs ? *pending.sameAs : pending;
  if (!made.converted) {
    if (!made.cause.empty()) SetLastError(made.cause.code, made.cause.text);
    NSLog("Null data returned to setEmblemsetElement:fromBitmapImageRep:");
    return false;
  }
  OSErr result = made.encoding;
  if (result == noErr) result = SetEncodedEmblemsetData(icns, pending.type, made.stored.bytes());
  if (result != noErr) {
    if (result == memFullErr)
      SetLastSystemError(ENOMEM);
    else
      SetLastError(kFailureDamaged,
                   "element data could not be stored (error " + std::to_string(result) + ")");
    NSLog("SetEmblemsetData() returned error %d", int(result));
    return false;
  }
  return true;
}

// Hands the making of every element of `side` (the infos of that side, in
// table order) from `capture` to `group`, each into its slot of `pending`.
void MakeSide(WorkGroup& group, std::span<const ElementTypeInfo* const> infos,
              const std::shared_ptr<BitmapImageRep>& capture, PendingElement* pending) {
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const ElementTypeInfo* info = infos[i];
    PendingElement* slot = pending + i;
    slot->type = info->type;
    if (!capture) continue;
    group.run([info, capture, slot] { MakeElement(*info, *capture, *slot); });
  }
}

}  // namespace

namespace thumbnails {
PngEncodeFunction encodePng = &EncodePngRGBA;
}  // namespace thumbnails

bool Emblemset::initWithThumbnailsOfImage(const Image& image) {
  return initWithThumbnailsOfImage(image, NSImageInterpolationHigh);
}

bool thumbnails::BuildElements(Emblemset& set, const Image& image, unsigned usingImageInterpolation,
                               const SideSource& ownSource,
                               const HighResolutionSource& highResolutionSource) {
  // The elements in the order they are stored: the full set in table order,
  // then the high-resolution ones.
  std::vector<const ElementTypeInfo*> infos;
  std::vector<PendingElement> pending;
  try {
    for (const ElementTypeInfo& info : ElementTypes())
      if (info.inFullSet) infos.push_back(&info);
    if (highResolutionSource)
      for (OSType type : Emblemset::highResolutionElementTypes())
        infos.push_back(FindElementTypeInfo(type));
    pending.resize(infos.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t classicCount = 0;
  while (classicCount < infos.size() && infos[classicCount]->inFullSet) ++classicCount;

  {
    // Every element is made on the pool; the group is waited for before
    // anything its tasks use ends. The high-resolution elements first: each
    // is drawn from its own source, the largest of them being the longest
    // task of the run. One drawn from the same image at 512 pixels is the 512
    // element itself.
    WorkGroup group;
    const PendingElement* element512 = &pending[0];
    for (std::size_t i = classicCount; i < infos.size(); ++i) {
      const ElementTypeInfo* info = infos[i];
      PendingElement* slot = &pending[i];
      slot->type = info->type;
      const Image* source = highResolutionSource(info->type);
      if (!source) continue;
      if (source == &image && info->pixelSize == 512 && infos[0]->pixelSize == 512) {
        slot->sameAs = element512;
        continue;
      }
      group.run([info, source, slot, usingImageInterpolation] {
        // A picture of the element's own size (ic10 from a 1024 source) is
        // not drawn: its data comes from its pixels, the same bytes.
        if (IsPngElement(*info) && thumbnails::resample == &resampleImage &&
            thumbnails::encodePng == &EncodePngRGBA) {
          const PngRowSource rows =
              thumbnails::RowsDrawnAtOwnSize(*source, info->pixelSize, usingImageInterpolation);
          if (rows) {
            EncodePngElement(*info, rows, *slot);
            return;
          }
        }
        std::unique_ptr<Image> drawn =
            thumbnails::resample(*source, info->pixelSize, usingImageInterpolation);
        if (!drawn) {
          slot->cause = GetLastError();
          return;
        }
        std::shared_ptr<BitmapImageRep> own = CaptureSquare(*drawn, info->pixelSize);
        if (own) MakeElement(*info, *own, *slot);
      });
    }

    // Meanwhile the classic sides, each side's elements on the pool while this
    // thread resamples the next side.
    // A 512 picture is captured as drawn without drawing it.
    std::shared_ptr<BitmapImageRep> sideCapture;
    if (thumbnails::resample == &resampleImage)
      sideCapture = thumbnails::CaptureDrawnAtOwnSize(image, 512, usingImageInterpolation);
    if (!sideCapture) {
      std::unique_ptr<Image> square = thumbnails::resample(image, 512, usingImageInterpolation);
      if (!square) return false;
      sideCapture = thumbnails::CaptureSquare(*square, 512);
      if (!sideCapture) return false;
    }
    // Every smaller size is made from this 512 image, so the fitting of the
    // source is decided once and each size shows the same proportions.
    std::unique_ptr<Image> image512 = Image::initWithSize(Size{512, 512});
    if (!image512) return false;
    image512->addRepresentation(sideCapture);
    if (image512->representations().empty()) return false;

    // The 512 side's elements, then each smaller side drawn by a task of its
    // own, all at once: each depends on the 512 image (or the side's own
    // image) alone. The side's own images are looked up here, on this
    // thread, as `ownSource` may load them.
    const std::span<const ElementTypeInfo* const> all(infos);
    std::size_t first = 0;
    while (first < classicCount) {
      const std::int32_t side = infos[first]->pixelSize;
      std::size_t last = first;
      while (last < classicCount && infos[last]->pixelSize == side) ++last;
      const std::span<const ElementTypeInfo* const> sideInfos = all.subspan(first, last - first);
      PendingElement* slots = &pending[first];
      if (side == 512) {
        MakeSide(group, sideInfos, sideCapture, slots);
      } else {
        const Image* own = ownSource ? ownSource(side) : nullptr;
        const Image* from = own ? own : image512.get();
        group.run([&group, sideInfos, slots, from, side, usingImageInterpolation] {
          ClearLastError();
          std::unique_ptr<Image> smaller =
              thumbnails::resample(*from, side, usingImageInterpolation);
          std::shared_ptr<BitmapImageRep> capture =
              smaller ? CaptureSquare(*smaller, side) : nullptr;
          if (!capture) {
            // Why it could not be drawn stays with this thread: each
            // element of the side carries it.
            const LastError& cause = GetLastError();
            for (std::size_t i = 0; i < sideInfos.size(); ++i) slots[i].cause = cause;
          }
          MakeSide(group, sideInfos, capture, slots);
        });
      }
      first = last;
    }
    sideCapture.reset();
    group.wait();
    if (group.failed()) return false;
  }

  // A set is complete or it is not made: an element that could not be made
  // fails the build, and the caller keeps no set.
  Handle& icns = EmblemsetDataAccess::emblemsetData(set);
  for (const PendingElement& element : pending)
    if (!StoreElement(icns, element)) return false;
  if (highResolutionSource && !set.addTableOfContents()) return false;
  return true;
}

bool thumbnails::AddHighResolutionElements(Emblemset& set, const HighResolutionSource& source,
                                           unsigned usingImageInterpolation) {
  const std::span<const OSType> types = Emblemset::highResolutionElementTypes();
  std::vector<PendingElement> pending;
  try {
    pending.resize(types.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  {
    WorkGroup group;
    for (std::size_t i = 0; i < types.size(); ++i) {
      const ElementTypeInfo* info = FindElementTypeInfo(types[i]);
      PendingElement* slot = &pending[i];
      slot->type = types[i];
      const Image* image = source(types[i]);
      if (!info || !image) continue;
      group.run([info, image, slot, usingImageInterpolation] {
        std::unique_ptr<Image> drawn =
            thumbnails::resample(*image, info->pixelSize, usingImageInterpolation);
        if (!drawn) {
          slot->cause = GetLastError();
          return;
        }
        std::shared_ptr<BitmapImageRep> own = CaptureSquare(*drawn, info->pixelSize);
        if (own) MakeElement(*info, *own, *slot);
      });
    }
  }
  // What could be made is stored, in order, as setting them one by one does.
  Handle& icns = EmblemsetDataAccess::emblemsetData(set);
  bool all = true;
  for (const PendingElement& element : pending) {
    const bool made = element.converted && element.encoding == noErr;
    all =
        made && SetEncodedEmblemsetData(icns, element.type, element.stored.bytes()) == noErr && all;
  }
  return set.addTableOfContents() && all;
}

bool Emblemset::initWithThumbnailsOfImage(const Image& image, unsigned usingImageInterpolation) {
  if (!init()) return false;
  // A failure before the 512 element exists leaves no object behind.
  if (!thumbnails::BuildElements(*this, image, usingImageInterpolation, nullptr, nullptr)) {
    DisposeHandle(hEmblemset);
    return false;
  }
  return true;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(
    const Image& image, unsigned usingImageInterpolation, bool withHighResolution) {
  if (!withHighResolution) return emblemsetWithThumbnailsOfImage(image, usingImageInterpolation);
  std::unique_ptr<Emblemset> set = emblemset();
  if (!set) return nullptr;
  auto fromImage = [&image](OSType) { return &image; };
  if (!thumbnails::BuildElements(*set, image, usingImageInterpolation, nullptr, fromImage))
    return nullptr;
  return set;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(const Image& image) {
  using Initialiser = bool (Emblemset::*)(const Image&);
  return made(static_cast<Initialiser>(&Emblemset::initWithThumbnailsOfImage), image);
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithThumbnailsOfImage(
    const Image& image, unsigned usingImageInterpolation) {
  using Initialiser = bool (Emblemset::*)(const Image&, unsigned);
  return made(static_cast<Initialiser>(&Emblemset::initWithThumbnailsOfImage), image,
              usingImageInterpolation);
}

}  // namespace glyphmint
