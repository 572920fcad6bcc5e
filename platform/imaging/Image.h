// An image: a logical size and representations, drawn from its best
// representation, and a drawing target when focused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PublicTypes.h"
#include "platform/bitmap/BitmapImageRep.h"
#include "platform/bitmap/Geometry.h"
#include "platform/bitmap/ImageRep.h"

namespace glyphmint {

class GLYPHMINT_API Image {
 public:
  ~Image();

  // An empty image of the given logical size, to draw into; null when it
  // cannot be made (a negative or non-finite size, or no memory).
  [[nodiscard]] static std::unique_ptr<Image> initWithSize(Size size);
  // The image in the file at `path`, its format told by its content. Null when
  // the file cannot be read or holds no image that can be decoded.
  [[nodiscard]] static std::unique_ptr<Image> initWithContentsOfFile(const std::string& path);
  // The same with the loader's limits, e.g. to allow a reduced-scale decode.
  [[nodiscard]] static std::unique_ptr<Image> initWithContentsOfFile(const std::string& path,
                                                                     const DecodeLimits& limits);
  // An image from encoded bytes (any format the loader reads, icns included).
  [[nodiscard]] static std::unique_ptr<Image> initWithData(std::span<const std::uint8_t> bytes);
  // The same with the loader's limits.
  [[nodiscard]] static std::unique_ptr<Image> initWithData(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits);

  // True when the image has a representation that can be drawn.
  [[nodiscard]] bool isValid() const;

  // A copy with copies of the representations: resizing the copy or its
  // representations leaves this image unchanged.
  [[nodiscard]] std::unique_ptr<Image> copy() const;

  Size size() const { return size_; }
  // Sets the logical size. When the image scales its representations, each of
  // them is given the same new logical size (their pixels are not touched), so
  // every representation keeps covering the whole image.
  void setSize(Size size);
  void setScalesWhenResized(bool flag) { scalesWhenResized_ = flag; }
  bool scalesWhenResized() const { return scalesWhenResized_; }

  void addRepresentation(std::shared_ptr<ImageRep> rep);
  const std::vector<std::shared_ptr<ImageRep>>& representations() const { return reps_; }
  // The representation that drawing uses: a vector representation when the
  // image holds one, else the bitmap with the most pixels; null when none.
  // `deviceDescription` is accepted for the familiar call form and ignored.
  ImageRep* bestRepresentationForDevice(const void* deviceDescription) const;

  // Makes this image the target of drawing until the matching unlockFocus.
  // Focus nests: the previous target is the target again afterwards. The first
  // focus gives the image a fully transparent canvas of its size (rounded up to
  // whole pixels). False when no canvas can be made.
  [[nodiscard]] bool lockFocus();
  void unlockFocus();

 private:
  Image() = default;
  friend class GraphicsContext;

  Size size_;
  bool scalesWhenResized_ = false;
  std::vector<std::shared_ptr<ImageRep>> reps_;
  // The pixels drawn into this image while focused; also one of its
  // representations once made.
  std::shared_ptr<BitmapImageRep> canvas_;
};

}  // namespace glyphmint
