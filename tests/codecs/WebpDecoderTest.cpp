// WebP: lossless, lossy, alpha, the first frame of an animation and the ICC
// profile of the container, on files Pillow writes.

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

INSTANTIATE_TEST_SUITE_P(Webp, PictureFiles,
                         ::testing::Values(PictureFile{"lossless.webp", 0},
                                           PictureFile{"lossy.webp", 12},
                                           PictureFile{"alpha.webp", 0, true},
                                           PictureFile{"alpha-lossy.webp", 12, true},
                                           // The first frame, not the dark second one.
                                           PictureFile{"animated.webp", 0}),
                         PictureFileName);

TEST(WebpDecoder, ConvertsAnEmbeddedProfile) {
  GLYPHMINT_REQUIRE_PILLOW();
  const DecodedImage image = Decode(PillowFixture("linear.webp"));
  const BitmapImageRep* bitmap = DecodedBitmap(image);
  ASSERT_NE(bitmap, nullptr);
  // One level of slack leaves room for rounding in the colour conversion.
  EXPECT_TRUE(Near(PixelAt(*bitmap, 8, 8), {188, 188, 188, 255}, 1)) << PixelAt(*bitmap, 8, 8);
}

// The limit is inclusive: exactly width times height pixels still decode, and a limit one lower
// gives kTooLarge. The animated file is held to the same bound as the still one.
TEST(WebpDecoder, RespectsThePixelLimit) {
  GLYPHMINT_REQUIRE_PILLOW();
  for (const char* file : {"lossless.webp", "animated.webp"}) {
    SCOPED_TRACE(file);
    const Bytes bytes = PillowFixture(file);
    EXPECT_TRUE(Decode(bytes, {.maxPixels = kPictureWidth * kPictureHeight}));
    EXPECT_EQ(Decode(bytes, {.maxPixels = kPictureWidth * kPictureHeight - 1}).status,
              DecodeStatus::kTooLarge);
  }
}

// A picture of noise, so that its file is many times the piece the decoder
// is fed at a time.
Bytes NoisyWebp(int side, bool lossless, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> rgba(std::size_t(side) * std::size_t(side) * 4);
  for (auto& sample : rgba) sample = std::uint8_t(random());
  for (std::size_t i = 3; i < rgba.size(); i += 8) rgba[i] = 255;  // alpha in half the pixels
  std::uint8_t* encoded = nullptr;
  const std::size_t size = lossless
                               ? WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &encoded)
                               : WebPEncodeRGBA(rgba.data(), side, side, side * 4, 100, &encoded);
  Bytes file(encoded, encoded + size);
  WebPFree(encoded);
  return file;
}

void PutLE(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// An animation of the still files given (of `side` × `side` pixels), each a
// frame over the whole canvas that replaces what was there.
Bytes AnimationOf(const std::vector<Bytes>& stills, int side) {
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLE(body, 10, 4);
  PutLE(body, 0x12, 4);  // animation, alpha
  PutLE(body, std::uint32_t(side - 1), 3);
  PutLE(body, std::uint32_t(side - 1), 3);
  body.insert(body.end(), {'A', 'N', 'I', 'M'});
  PutLE(body, 6, 4);
  PutLE(body, 0, 4);
  PutLE(body, 0, 2);
  for (const Bytes& still : stills) {
    // Its chunks after the RIFF header and a VP8X chunk, if it has one.
    const bool extended = std::memcmp(still.data() + 12, "VP8X", 4) == 0;
    const Bytes chunk(still.begin() + (extended ? 30 : 12), still.end());
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    PutLE(body, std::uint32_t(16 + chunk.size()), 4);
    PutLE(body, 0, 6);
    PutLE(body, std::uint32_t(side - 1), 3);
    PutLE(body, std::uint32_t(side - 1), 3);
    PutLE(body, 100, 3);
    body.push_back(0x02);  // not blended
    body.insert(body.end(), chunk.begin(), chunk.end());
    if (chunk.size() & 1) body.push_back(0);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  PutLE(file, std::uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// An animation whose one frame holds a frame, which holds a frame, and so on
// `depth` deep: no image anywhere, only nesting.
Bytes NestedFrames(int depth) {
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLE(body, 10, 4);
  PutLE(body, 0x02, 4);  // animation
  PutLE(body, 99, 3);
  PutLE(body, 99, 3);
  for (int level = 0; level < depth; ++level) {
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    PutLE(body, std::uint32_t(16 + (depth - 1 - level) * 24), 4);
    PutLE(body, 0, 6);
    PutLE(body, 99, 3);
    PutLE(body, 99, 3);
    PutLE(body, 0, 4);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  PutLE(file, std::uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Little-endian 32-bit field at `at`.
void PutLE32At(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// A file is read a piece at a time and its container checked on a copy of
// its chunk headers, while bytes in memory are there whole: both must give
// the same verdict and the same pixels, for sound files and damaged ones.
TEST(WebpDecoder, AFileDecodesAsTheSameBytesInMemory) {
  std::vector<std::pair<std::string, Bytes>> files = {{"noise", NoisyWebp(700, false)},
                                                      {"lossless noise", NoisyWebp(300, true)}};
  const Bytes firstFrame = NoisyWebp(300, true, 11);
  // The second frame lossy, with its alpha in a chunk of its own.
  files.emplace_back("animated noise", AnimationOf({firstFrame, NoisyWebp(300, false, 13)}, 300));
  // Refused, not walked level by level down the stack.
  files.emplace_back("frames nested 300000 deep", NestedFrames(300000));
  if (PillowFixtures())
    for (const char* name : {"lossless.webp", "lossy.webp", "alpha.webp", "alpha-lossy.webp",
                             "animated.webp", "linear.webp"})
      files.emplace_back(name, PillowFixture(name));
  ASSERT_GT(files.front().second.size(), std::size_t(4) << 16);

  testing::TempDir dir;
  for (const auto& [name, sound] : files) {
    std::vector<std::pair<std::string, Bytes>> cases = {{"sound", sound}};
    cases.emplace_back("cut in half",
                       Bytes(sound.begin(), sound.begin() + std::ptrdiff_t(sound.size() / 2)));
    cases.emplace_back("cut by a byte", Bytes(sound.begin(), sound.end() - 1));
    Bytes longer = sound;
    longer.insert(longer.end(), 5000, 0xA5);
    cases.emplace_back("bytes after the container", longer);
    Bytes lying = sound;
    PutLE32At(lying, 4, std::uint32_t(sound.size()));  // 8 more than there are
    cases.emplace_back("container longer than the file", lying);
    Bytes chunkLying = sound;
    PutLE32At(chunkLying, 16, 0x7FFFFFF0);  // the first chunk's length
    cases.emplace_back("first chunk longer than the file", chunkLying);
    for (const auto& [damage, bytes] : cases) {
      SCOPED_TRACE(name + ", " + damage);
      const auto path = dir / "picture.webp";
      testing::writeFile(path, bytes);
      const DecodeLimits reduced = {.neededSide = 64};
      for (const DecodeLimits& limits : {DecodeLimits{}, reduced})
        ExpectSameDecoding(LoadImageFromFile(path.string(), limits),
                           LoadImageFromData(bytes, limits));
    }
  }

  // And the pixels read in pieces from a file are those libwebp decodes from
  // the whole picture: of a still, and of an animation's first frame.
  const std::pair<const Bytes*, const Bytes*> pictures[] = {{&files[0].second, &files[0].second},
                                                            {&files[2].second, &firstFrame}};
  for (const auto& [file, picture] : pictures) {
    const auto path = dir / "picture.webp";
    testing::writeFile(path, *file);
    const DecodedImage image = LoadImageFromFile(path.string());
    const BitmapImageRep* bitmap = DecodedBitmap(image);
    ASSERT_NE(bitmap, nullptr);
    int width = 0, height = 0;
    std::uint8_t* whole = WebPDecodeRGBA(picture->data(), picture->size(), &width, &height);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(bitmap->pixelsWide(), width);
    bool same = true;
    for (int y = 0; y < height && same; ++y)
      same =
          std::memcmp(bitmap->bitmapData() + std::size_t(y) * std::size_t(bitmap->bytesPerRow()),
                      whole + std::size_t(y) * std::size_t(width) * 4, std::size_t(width) * 4) == 0;
    WebPFree(whole);
    EXPECT_TRUE(same);
  }
}

}  // namespace
}  // namespace glyphmint::codecs_test
