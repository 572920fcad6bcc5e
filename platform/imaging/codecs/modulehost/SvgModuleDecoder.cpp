// SVG as a vector representation: the document is parsed once by the SVG
// module and rendered by it at the size of every rectangle it is drawn into,
// so a 512-pixel rendition is drawn at 512 pixels, not scaled up from a
// small bitmap.
//
// The module works in a confined child process (ModuleSandbox.h) that holds
// the parsed document for as long as a representation draws it: each
// rendering is asked for over the socket, and its pixels come back there.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/core/LastError.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"
#include "platform/imaging/codecs/modulehost/ModuleLoader.h"
#include "platform/imaging/codecs/modulehost/ModuleSandbox.h"

namespace glyphmint::codecs {
namespace {

// The child's answer when the module cannot be opened.
constexpr std::int32_t kModuleUnavailable = -1;

struct OpenReply {
  std::int32_t status;  // a module result, or kModuleUnavailable
  double width, height;
};
struct RenderRequest {
  std::int32_t width, height;  // of the rendering asked for
  double x, y, w, h;
  std::int32_t antialias;
};
// After a reply of GM_MODULE_OK come the width × height premultiplied RGBA
// pixels as a block (SendBlock).
struct RenderReply {
  std::int32_t status;
};

// The largest rendering asked for: the largest canvas a picture is drawn
// into (the 1024 element) with room to spare.
constexpr std::int64_t kMaxRenderPixels = std::int64_t(4096) * 4096;

// The child's side: parse, then render on request until the parent hangs up.
int ServeDocument(int socket, const ByteSource& input, const DecodeLimits& limits) {
  OpenReply opened{kModuleUnavailable, 0, 0};
  const gm_module_v1* module = OpenDecoderModule(DecoderModule::kSvg);
  // A file is parsed as the module reads it, when the module can: no copy
  // of it is held.
  const bool streamed = input.isFile() && module && module->vector_open_file;
  std::vector<std::uint8_t> buffer;
  Bytes bytes;
  if (const DecodeStatus read =
          streamed ? DecodeStatus::kOk : ReadInputInChild(input, buffer, bytes);
      read != DecodeStatus::kOk) {
    opened.status = read == DecodeStatus::kOutOfMemory ? GM_MODULE_NO_MEMORY : GM_MODULE_CORRUPT;
    SendMessage(socket, &opened, sizeof opened);
    return 1;
  }
  const bool usable =
      module && module->vector_open && module->vector_render && module->vector_close;
  if (usable && !ConfineThisProcess()) opened.status = GM_MODULE_NO_MEMORY;
  if (!usable || opened.status == GM_MODULE_NO_MEMORY) {
    SendMessage(socket, &opened, sizeof opened);
    return 1;
  }
  gm_module_limits moduleLimits{};
  moduleLimits.max_pixels = std::min(limits.maxPixels, kMaxBitmapPixels);
  gm_vector_document* document = nullptr;
  opened.status = streamed ? module->vector_open_file(kChildInput, &moduleLimits, &document,
                                                      &opened.width, &opened.height)
                           : module->vector_open(bytes.data(), bytes.size(), &moduleLimits,
                                                 &document, &opened.width, &opened.height);
  if (opened.status == GM_MODULE_OK && !document) opened.status = GM_MODULE_CORRUPT;
  if (!SendMessage(socket, &opened, sizeof opened) || opened.status != GM_MODULE_OK) return 1;
  std::vector<std::uint8_t> target;
  for (;;) {
    RenderRequest request{};
    if (!ReceiveMessage(socket, &request, sizeof request, nullptr, -1)) break;  // hung up
    RenderReply reply{GM_MODULE_BAD_ARGUMENT};
    const bool sized = request.width > 0 && request.height > 0 &&
                       std::int64_t(request.width) * request.height <= kMaxRenderPixels;
    const std::size_t bytesWanted =
        sized ? std::size_t(request.width) * std::size_t(request.height) * 4 : 0;
    if (bytesWanted) {
      try {
        target.assign(bytesWanted, 0);
        reply.status = module->vector_render(document, target.data(), request.width, request.height,
                                             std::size_t(request.width) * 4, request.x, request.y,
                                             request.w, request.h, request.antialias);
      } catch (const std::bad_alloc&) {
        reply.status = GM_MODULE_NO_MEMORY;
      }
    }
    if (!SendMessage(socket, &reply, sizeof reply)) break;
    if (reply.status == GM_MODULE_OK && !SendBlock(socket, target.data(), bytesWanted)) break;
  }
  module->vector_close(document);
  return 0;
}

// The parsed document, held by its child process, which ends when the last
// representation that draws it goes away. Renderings are asked for one at a
// time; a child that fails to answer in time is ended, and the document
// draws nothing from then on.
class SvgDocument {
 public:
  SvgDocument() = default;
  SvgDocument(const SvgDocument&) = delete;
  SvgDocument& operator=(const SvgDocument&) = delete;

  // Starts the child and waits for its parse: kOk, or why there is no
  // document. A child that does not answer ran out of memory or time.
  DecodeStatus open(const ByteSource& input, const DecodeLimits& limits, double& width,
                    double& height) {
    if (!child_.start([&](int socket) { return ServeDocument(socket, input, limits); },
                      input.descriptor()))
      return DecodeStatus::kOutOfMemory;
    OpenReply opened{};
    if (!ReceiveMessage(child_.socket(), &opened, sizeof opened, nullptr,
                        kSandboxReplyMilliseconds)) {
      child_.stopAfterNoAnswer("SVG");
      return DecodeStatus::kOutOfMemory;
    }
    const DecodeStatus status = opened.status == kModuleUnavailable
                                    ? DecodeStatus::kUnavailable
                                    : StatusOfModuleResult(opened.status);
    if (status != DecodeStatus::kOk) {
      child_.stop();
      return status;
    }
    width = opened.width, height = opened.height;
    return DecodeStatus::kOk;
  }

  // Renders into `pixels` (premultiplied RGBA, width × height, no gaps,
  // transparent on entry). A child that stops answering is ended, and
  // this rendering and every later one fail with its reason recorded.
  int render(std::uint8_t* pixels, int width, int height, double x, double y, double w, double h,
             bool antialias) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!child_.running()) {
      SetLastError(kFailureDecoderStopped, stopped_);
      return GM_MODULE_UNSUPPORTED;
    }
    if (std::int64_t(width) * height > kMaxRenderPixels) {
      SetLastError(kFailureTooLarge, "the SVG rendering of " + std::to_string(width) + " x " +
                                         std::to_string(height) + " pixels is too large");
      return GM_MODULE_TOO_LARGE;
    }
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const RenderRequest request{width, height, x, y, w, h, antialias ? 1 : 0};
    RenderReply reply{};
    bool answered =
        SendMessage(child_.socket(), &request, sizeof request) &&
        ReceiveMessage(child_.socket(), &reply, sizeof reply, nullptr, kSandboxReplyMilliseconds);
    // Every pixel must come: a child that stops halfway draws nothing.
    if (answered && reply.status == GM_MODULE_OK)
      answered = ReceiveBlock(child_.socket(), pixels, bytes, kSandboxReplyMilliseconds);
    if (!answered) {
      child_.stopAfterNoAnswer("SVG");
      try {
        stopped_ = GetLastError().text;
      } catch (const std::bad_alloc&) {
      }
      return GM_MODULE_UNSUPPORTED;
    }
    if (reply.status != GM_MODULE_OK)
      SetLastError(reply.status == GM_MODULE_NO_MEMORY ? ENOMEM : kFailureDamaged,
                   reply.status == GM_MODULE_NO_MEMORY
                       ? "the SVG renderer ran out of memory within its limit"
                       : "the SVG renderer could not draw the document");
    return reply.status;
  }

 private:
  mutable std::mutex mutex_;
  mutable SandboxChild child_;
  mutable std::string stopped_;  // why the child is gone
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
  return DecodeSvgFromInput(ByteSource::inMemory(bytes), limits);
}

DecodedImage DecodeSvgFromInput(const ByteSource& input, const DecodeLimits& limits) {
  if (input.size() > limits.maxFileBytes) return DecodeFailure(DecodeStatus::kTooLarge);
  if (input.size() == 0) return DecodeFailure(DecodeStatus::kCorrupt);
  std::shared_ptr<SvgDocument> document(new (std::nothrow) SvgDocument());
  if (!document) return DecodeFailure(DecodeStatus::kOutOfMemory);
  double width = 0, height = 0;
  const DecodeStatus status = document->open(input, limits, width, height);
  if (status != DecodeStatus::kOk) return DecodeFailure(status);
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
