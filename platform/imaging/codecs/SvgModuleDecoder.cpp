// SVG as a vector representation: the document is parsed once by the SVG
// module and rendered by it at the size of every rectangle it is drawn into,
// so a 512-pixel rendition is drawn at 512 pixels, not scaled up from a
// small bitmap.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ModuleDecoders.h"
#include "platform/imaging/codecs/ModuleLoader.h"

namespace glyphmint::codecs {
namespace {

// The module's parsed document, closed by the module when the last
// representation that draws it goes away.
class SvgDocument {
 public:
  SvgDocument(const gm_module_v1* module, gm_vector_document* document)
      : module_(module), document_(document) {}
  ~SvgDocument() { module_->vector_close(document_); }
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;

  int render(std::uint8_t* pixels, int width, int height, double x, double y, double w, double h,
             bool antialias) const {
    return module_->vector_render(document_, pixels, width, height, std::size_t(width) * 4, x, y, w,
                                  h, antialias ? 1 : 0);
  }

 private:
  const gm_module_v1* module_;
  gm_vector_document* document_;
};

class SvgImageRep final : public VectorImageRep {
 public:
  explicit SvgImageRep(std::shared_ptr<const SvgDocument> document)
      : document_(std::move(document)) {}

  std::shared_ptr<ImageRep> copy() const override {
    std::shared_ptr<SvgImageRep> rep(new (std::nothrow) SvgImageRep(document_));
    if (rep) rep->setSize(size());
    return rep;
  }

  bool renderInto(const CanvasView& target, Rect rect, bool antialias) const override;

 private:
  std::shared_ptr<const SvgDocument> document_;
};

bool Finite(Rect r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
         std::isfinite(r.height);
}

// Source-over of premultiplied RGBA `source` (width × height, no gaps) onto
// `target` at column x0, row y0.
void Composite(const std::uint8_t* source, int width, int height, const CanvasView& target, int x0,
               int y0) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* s = source + std::size_t(y) * std::size_t(width) * 4;
    std::uint8_t* d =
        target.pixels + std::ptrdiff_t(y0 + y) * target.bytesPerRow + std::ptrdiff_t(x0) * 4;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const unsigned coverage = s[3];
      if (coverage == 0) continue;
      if (coverage == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        continue;
      }
      const unsigned keep = 255 - coverage;
      for (int c = 0; c < 4; ++c) {
        const unsigned v = s[c] + (unsigned(d[c]) * keep + 127) / 255;
        d[c] = std::uint8_t(std::min(v, 255u));
      }
    }
  }
}

bool SvgImageRep::renderInto(const CanvasView& target, Rect rect, bool antialias) const {
  if (!target.pixels || target.width <= 0 || target.height <= 0 ||
      target.bytesPerRow < std::ptrdiff_t(target.width) * 4 || !Finite(rect))
    return false;
  if (rect.width <= 0 || rect.height <= 0) return true;  // nothing to draw

  // The rectangle in canvas pixels: origin top-left, rows downward.
  const double left = rect.x;
  const double top = double(target.height) - (double(rect.y) + double(rect.height));
  const double right = left + rect.width;
  const double bottom = top + rect.height;
  // Only the part that lands on the canvas is rendered.
  const int x0 = int(std::clamp(std::floor(left), 0.0, double(target.width)));
  const int y0 = int(std::clamp(std::floor(top), 0.0, double(target.height)));
  const int x1 = int(std::clamp(std::ceil(right), 0.0, double(target.width)));
  const int y1 = int(std::clamp(std::ceil(bottom), 0.0, double(target.height)));
  if (x1 <= x0 || y1 <= y0) return true;
  const int width = x1 - x0, height = y1 - y0;

  // Rendered into a transparent scratch buffer first, so that a failure
  // leaves the canvas as it was.
  std::unique_ptr<std::uint8_t[]> scratch(
      new (std::nothrow) std::uint8_t[std::size_t(width) * std::size_t(height) * 4]());
  if (!scratch) return false;
  if (document_->render(scratch.get(), width, height, left - x0, top - y0, rect.width, rect.height,
                        antialias) != GM_MODULE_OK)
    return false;
  Composite(scratch.get(), width, height, target, x0, y0);
  return true;
}

}  // namespace

DecodedImage DecodeSvg(Bytes bytes, const DecodeLimits& limits) {
  const gm_module_v1* module = OpenDecoderModule(DecoderModule::kSvg);
  if (!module || !module->vector_open || !module->vector_render || !module->vector_close)
    return DecodeFailure(DecodeStatus::kUnavailable);
  if (bytes.empty()) return DecodeFailure(DecodeStatus::kCorrupt);
  gm_module_limits moduleLimits;
  moduleLimits.max_pixels = std::min(limits.maxPixels, kMaxBitmapPixels);
  gm_vector_document* parsed = nullptr;
  double width = 0, height = 0;
  const int result =
      module->vector_open(bytes.data(), bytes.size(), &moduleLimits, &parsed, &width, &height);
  if (result != GM_MODULE_OK) return DecodeFailure(StatusOfModuleResult(result));
  if (!parsed) return DecodeFailure(DecodeStatus::kCorrupt);
  std::shared_ptr<const SvgDocument> document(new (std::nothrow) SvgDocument(module, parsed));
  if (!document) {
    module->vector_close(parsed);
    return DecodeFailure(DecodeStatus::kOutOfMemory);
  }
  std::shared_ptr<SvgImageRep> rep(new (std::nothrow) SvgImageRep(std::move(document)));
  if (!rep) return DecodeFailure(DecodeStatus::kOutOfMemory);
  const Size size = {float(width), float(height)};
  rep->setSize(size);
  DecodedImage image;
  image.size = size;
  image.reps.push_back(std::move(rep));
  return image;
}

}  // namespace glyphmint::codecs
