// Images made from files and encoded bytes through the image loader. Kept apart
// from the image model so that drawing does not pull in the decoders.
#include <new>

#include "platform/imaging/Image.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint {

namespace {

std::unique_ptr<Image> imageFromDecoded(DecodedImage decoded) {
  if (!decoded) return nullptr;
  auto image = Image::initWithSize(decoded.size);
  if (!image) return nullptr;
  for (auto& rep : decoded.reps) image->addRepresentation(std::move(rep));
  if (image->representations().size() != decoded.reps.size()) return nullptr;
  return image;
}

}  // namespace

std::unique_ptr<Image> Image::initWithContentsOfFile(const std::string& path) {
  return imageFromDecoded(LoadImageFromFile(path));
}

std::unique_ptr<Image> Image::initWithContentsOfFile(const std::string& path,
                                                     const DecodeLimits& limits) {
  return imageFromDecoded(LoadImageFromFile(path, limits));
}

std::unique_ptr<Image> Image::initWithData(std::span<const std::uint8_t> bytes) {
  return imageFromDecoded(LoadImageFromData(bytes));
}

std::unique_ptr<Image> Image::initWithData(std::span<const std::uint8_t> bytes,
                                           const DecodeLimits& limits) {
  return imageFromDecoded(LoadImageFromData(bytes, limits));
}

}  // namespace glyphmint
