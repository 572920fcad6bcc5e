// Pictures for the tests of the module decoders: made by Pillow (Debian's
// python3) as PNG together with their pixels as raw RGBA, so that a decoded
// image can be compared with what an independent reader sees.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::testing {

// Writes `png` (a width × height picture in Pillow's `mode`: "RGBA", "RGB",
// "LA", "L") and `rawRGBA`, its pixels as Pillow reads them back in RGBA. The
// picture has gradients in every channel, hard edges, and (in modes with
// alpha) a left half that is opaque and a right half that fades downward.
inline bool MakeTestPicture(const std::filesystem::path& png, const std::filesystem::path& rawRGBA,
                            const std::string& mode, int width, int height) {
  static const char* const kScript = R"(
import sys
from PIL import Image
png, raw, mode, w, h = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
im = Image.new("RGBA", (w, h))
px = im.load()
for y in range(h):
    for x in range(w):
        edge = 230 if (x // 8 + y // 8) % 2 else 30
        alpha = 255 if x < w // 2 else 40 + (y * 215) // max(1, h - 1)
        px[x, y] = ((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1), edge, alpha)
im = im.convert(mode)
im.save(png)
open(raw, "wb").write(Image.open(png).convert("RGBA").tobytes())
)";
  const CommandResult result = runPython(kScript, {png.string(), rawRGBA.string(), mode,
                                                   std::to_string(width), std::to_string(height)});
  return result.status == 0;
}

// The largest difference of any sample of `bitmap` (8-bit RGBA, colour not
// premultiplied) from `expectedRGBA`; 256 when the sizes differ.
inline int MaxSampleDifference(const BitmapImageRep& bitmap,
                               const std::vector<std::uint8_t>& expectedRGBA, int width,
                               int height) {
  if (!bitmap.isRGBA8() || bitmap.pixelsWide() != width || bitmap.pixelsHigh() != height ||
      expectedRGBA.size() != std::size_t(width) * std::size_t(height) * 4)
    return 256;
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        bitmap.bitmapData() + std::size_t(y) * std::size_t(bitmap.bytesPerRow());
    const std::uint8_t* want = expectedRGBA.data() + std::size_t(y) * std::size_t(width) * 4;
    for (int i = 0; i < width * 4; ++i)
      worst = std::max(worst, std::abs(int(row[i]) - int(want[i])));
  }
  return worst;
}

// The single bitmap of a decoded raster image, or null.
inline const BitmapImageRep* OnlyBitmap(const DecodedImage& image) {
  if (image.reps.size() != 1 || !image.reps[0] || !image.reps[0]->isBitmap()) return nullptr;
  return static_cast<const BitmapImageRep*>(image.reps[0].get());
}

}  // namespace glyphmint::testing
