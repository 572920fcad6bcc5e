// The image model: logical size, representations, the best representation for
// drawing, copies, and focus (the image as drawing target).
#include "platform/imaging/Image.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/imaging/FocusStack.h"

namespace glyphmint {

namespace {

bool IsUsableSize(Size size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 &&
         size.height >= 0;
}

// A canvas with its own pixel storage holding the pixels of `canvas`.
std::shared_ptr<BitmapImageRep> DuplicateCanvas(const BitmapImageRep& canvas) {
  const std::uint8_t* planes[1] = {canvas.bitmapData()};
  auto copy = BitmapImageRep::make(canvas.shape(), planes);
  if (copy) copy->setSize(canvas.size());
  return copy;
}

}  // namespace

Image::~Image() {
  // A focus that outlives its image would leave the current context pointing
  // at freed memory: drop every context of this image.
  auto& contexts = focus::stack();
  std::erase_if(contexts, [this](const auto& context) { return &context->image() == this; });
}

std::unique_ptr<Image> Image::initWithSize(Size size) {
  if (!IsUsableSize(size)) return nullptr;
  std::unique_ptr<Image> image(new (std::nothrow) Image);
  if (image) image->size_ = size;
  return image;
}

bool Image::isValid() const { return bestRepresentationForDevice(nullptr) != nullptr; }

std::unique_ptr<Image> Image::copy() const {
  std::unique_ptr<Image> image(new (std::nothrow) Image);
  if (!image) return nullptr;
  image->size_ = size_;
  image->scalesWhenResized_ = scalesWhenResized_;
  try {
    image->reps_.reserve(reps_.size());
    for (const auto& rep : reps_) {
      std::shared_ptr<ImageRep> repCopy;
      if (rep == canvas_) {
        // The canvas is written while focused, so its pixels cannot be
        // shared: the copy gets canvas pixels of its own.
        image->canvas_ = DuplicateCanvas(*canvas_);
        repCopy = image->canvas_;
      } else {
        repCopy = rep->copy();
      }
      if (!repCopy) return nullptr;
      image->reps_.push_back(std::move(repCopy));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return image;
}

void Image::setSize(Size size) {
  size_ = size;
  // Scaling representations means giving each the image's new logical size,
  // so that the whole of every representation covers the whole image.
  if (scalesWhenResized_)
    for (const auto& rep : reps_) rep->setSize(size);
}

void Image::addRepresentation(std::shared_ptr<ImageRep> rep) {
  if (!rep) return;
  try {
    reps_.push_back(std::move(rep));
  } catch (const std::bad_alloc&) {
  }
}

ImageRep* Image::bestRepresentationForDevice(const void* /*deviceDescription*/) const {
  ImageRep* best = nullptr;
  std::uint64_t bestPixels = 0;
  for (const auto& rep : reps_) {
    if (!rep->isBitmap()) {
      if (dynamic_cast<const VectorImageRep*>(rep.get())) return rep.get();
      continue;
    }
    const auto& bitmap = static_cast<const BitmapImageRep&>(*rep);
    const std::uint64_t pixels =
        std::uint64_t(bitmap.pixelsWide()) * std::uint64_t(bitmap.pixelsHigh());
    // The first of equally large bitmaps wins.
    if (bitmap.bitmapData() && pixels > bestPixels) {
      best = rep.get();
      bestPixels = pixels;
    }
  }
  return best;
}

bool Image::lockFocus() {
  if (!canvas_) {
    if (!IsUsableSize(size_)) return false;
    const double width = std::ceil(double(size_.width));
    const double height = std::ceil(double(size_.height));
    if (width < 1 || height < 1 || width * height > double(kMaxBitmapPixels)) return false;
    auto canvas = BitmapImageRep::makeRGBA8(int(width), int(height), true);
    if (!canvas) return false;
    try {
      reps_.push_back(canvas);
    } catch (const std::bad_alloc&) {
      return false;
    }
    canvas_ = std::move(canvas);
  }
  std::unique_ptr<GraphicsContext> context(new (std::nothrow) GraphicsContext(*this));
  if (!context) return false;
  try {
    focus::stack().push_back(std::move(context));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Image::unlockFocus() {
  // Ends the innermost focus of this image; an unlock without a lock does
  // nothing.
  auto& contexts = focus::stack();
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    if (&(*it)->image() == this) {
      contexts.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace glyphmint
