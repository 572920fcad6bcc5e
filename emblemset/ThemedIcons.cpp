#include "emblemset/ThemedIcons.h"

#include <map>
#include <memory>
#include <new>
#include <string>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint {

namespace {

// The file drawn for every side without one of its own: a scalable one,
// the one reaching furthest up first; else the largest fixed one.
const ThemeIconFile* GeneralFile(std::span<const ThemeIconFile> files) {
  // Ties keep the earlier file. A scalable file reaching 256 still wins over a fixed one of 512.
  const ThemeIconFile* best = nullptr;
  for (const ThemeIconFile& file : files) {
    if (!file.scalable) continue;
    if (!best || file.maxSize > best->maxSize) best = &file;
  }
  if (best) return best;
  for (const ThemeIconFile& file : files)
    if (!best || file.pixelSize > best->pixelSize) best = &file;
  return best;
}

const ThemeIconFile* OwnFile(std::span<const ThemeIconFile> files, int side) {
  for (const ThemeIconFile& file : files)
    if (!file.scalable && file.pixelSize == side) return &file;
  return nullptr;
}

// Images loaded once each, however many sides they serve. The elements are
// drawn at 512 pixels at most, so a larger picture is decoded reduced, as an
// input file of the tools is: memory follows the icon, not the theme's file.
class LoadedImages {
 public:
  const Image* get(const ThemeIconFile* file) {
    if (!file) return nullptr;
    auto [at, added] = images_.try_emplace(file->path);
    if (added) {
      DecodeLimits limits;
      limits.neededSide = 512;
      at->second = Image::initWithContentsOfFile(file->path, limits);
      if (at->second && !at->second->isValid()) at->second.reset();
    }
    return at->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<Image>> images_;
};

}  // namespace

OSErr BuildIcnsFromThemeFiles(std::span<const ThemeIconFile> files, Handle* icns) try {
  if (!icns) return paramErr;
  LoadedImages images;
  const ThemeIconFile* general = GeneralFile(files);
  const ThemeIconFile* own512 = OwnFile(files, 512);
  const Image* source = images.get(own512 ? own512 : general);
  if (!source && own512) source = images.get(general);
  if (!source) return noIconDataAvailableErr;

  std::unique_ptr<Emblemset> set = Emblemset::emblemset();
  if (!set) return memFullErr;
  const auto ownSource = [&](std::int32_t side) { return images.get(OwnFile(files, side)); };
  if (!thumbnails::BuildElements(*set, *source, NSImageInterpolationHigh, ownSource, nullptr))
    return noIconDataAvailableErr;
  return HandToHand(set->emblemsetData(), *icns);
} catch (const std::bad_alloc&) {
  return memFullErr;
}

void InstallThemedIconBuilder() { SetThemedIconBuilder(&BuildIcnsFromThemeFiles); }

}  // namespace glyphmint
