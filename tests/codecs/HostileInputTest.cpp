// Inputs that must give no image, quickly and without a word on standard
// output or standard error: every valid fixture cut short at several points,
// with its pixel limit one below its size, or with bytes changed at random;
// and files built to exhaust memory or time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "platform/core/BytesAndSizes.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::codecs_test {
namespace {

struct Fixture {
  std::string name;
  Bytes bytes;
  // Pixels of the image the decoder takes; 0 when not one image (icns, ICO
  // with fallbacks).
  std::uint64_t pixels = 0;
};

std::vector<Fixture> ValidFixtures() {
  std::vector<Fixture> all;
  {
    PngPicture picture;
    picture.width = 9, picture.height = 7, picture.colourType = 6, picture.bitDepth = 16,
    picture.interlaced = true;
    for (int i = 0; i < 9 * 7 * 4; ++i) picture.samples.push_back(std::uint16_t(i * 997));
    all.push_back({"interlaced 16-bit PNG", EncodePng(picture), 63});
    picture.colourType = 3, picture.bitDepth = 4, picture.interlaced = false;
    picture.samples.assign(63, 3);
    picture.palette.assign(16 * 3, 77);
    picture.transparency = {0, 0, 0, 128};
    all.push_back({"palette PNG", EncodePng(picture), 63});
  }
  {
    BmpPicture s;
    s.width = 7, s.height = 5, s.bitsPerPixel = 24;
    s.pixels =
        PackBmpRows(7, 5, 24, false, [](int x, int y) { return std::uint32_t(x * 999 + y); });
    all.push_back({"24-bit BMP", EncodeBmp(s), 35});
    BmpPicture rle;
    rle.width = 6, rle.height = 4, rle.bitsPerPixel = 8, rle.compression = 1;
    rle.palette.assign(16 * 4, 9);
    rle.pixels = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1};
    all.push_back({"RLE8 BMP", EncodeBmp(rle), 24});
  }
  for (const char* file : {"samples/icns/cp2_app.icns", "samples/icns/ResKnife-old.icns"})
    all.push_back({file, testing::readFile(testing::testDataPath(file)), 0});
  if (PillowFixtures()) {
    const std::uint64_t picture = kPictureWidth * kPictureHeight;
    const std::pair<const char*, std::uint64_t> pillow[] = {
        {"rgb.jpg", picture},         {"progressive.jpg", picture}, {"cmyk.jpg", picture},
        {"orient6.jpg", picture},     {"linear.jpg", 256},          {"lossless.webp", picture},
        {"lossy.webp", picture},      {"alpha.webp", picture},      {"animated.webp", picture},
        {"transparent.gif", picture}, {"interlaced.gif", picture},  {"rgb.tif", picture},
        {"rgb-lzw.tif", picture},     {"rgb-jpeg.tif", picture},    {"rgba.tif", picture},
        {"palette8.bmp", picture},    {"png-entries.ico", 0},       {"bmp-entries.ico", 0},
    };
    for (const auto& [file, pixels] : pillow) all.push_back({file, PillowFixture(file), pixels});
  }
  return all;
}

// Collects what the process writes to standard output and error while alive.
class OutputCapture {
 public:
  OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  // Restores the streams and gives what was written.
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(char(c));
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* file_;
  int savedOut_, savedErr_;
};

TEST(HostileInput, CutFilesGiveNoImage) {
  const std::vector<Fixture> fixtures = ValidFixtures();
  std::vector<std::string> failures;
  OutputCapture capture;
  for (const Fixture& f : fixtures) {
    if (!Decode(f.bytes)) {
      failures.push_back(f.name + " does not decode whole");
      continue;
    }
    const std::size_t n = f.bytes.size();
    for (std::size_t cut :
         {std::size_t(1), std::size_t(8), std::size_t(20), n / 4, n / 2, n * 3 / 4, n - 2, n - 1}) {
      if (cut == 0 || cut >= n) continue;
      const DecodedImage image =
          Decode(Bytes(f.bytes.begin(), f.bytes.begin() + std::ptrdiff_t(cut)));
      // Cut before its format shows, or cut inside it: never taken for another fault.
      if (image ||
          (image.status != DecodeStatus::kCorrupt && image.status != DecodeStatus::kUnknownFormat))
        failures.push_back(f.name + " cut to " + std::to_string(cut) + " of " + std::to_string(n) +
                           ": " + ToString(image.status));
    }
  }
  const std::string output = capture.finish();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_EQ(output, "");
}

TEST(HostileInput, EveryDecoderHonoursThePixelLimit) {
  for (const Fixture& f : ValidFixtures()) {
    if (f.pixels == 0) continue;
    EXPECT_TRUE(Decode(f.bytes, {.maxPixels = f.pixels})) << f.name;
    EXPECT_EQ(Decode(f.bytes, {.maxPixels = f.pixels - 1}).status, DecodeStatus::kTooLarge)
        << f.name;
  }
}

TEST(HostileInput, ChangedBytesNeverCrashOrSpeak) {
  std::mt19937 random(20261218);
  OutputCapture capture;
  for (const Fixture& f : ValidFixtures()) {
    for (int round = 0; round < 60; ++round) {
      Bytes bytes = f.bytes;
      const int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = std::uint8_t(random());
      (void)Decode(bytes, {.maxPixels = 1 << 22});
    }
  }
  EXPECT_EQ(capture.finish(), "");
}

// The entropy-coded segments of a JPEG's last scan (from its SOS marker to
// the next marker that is not a restart or a stuffed byte).
std::pair<std::size_t, std::size_t> LastScan(const Bytes& jpeg) {
  std::size_t start = 0, end = 0;
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xDA) continue;
    start = i;
    std::size_t j = i + 2 + std::size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
    while (j + 1 < jpeg.size() &&
           !(jpeg[j] == 0xFF && jpeg[j + 1] != 0 && !(jpeg[j + 1] >= 0xD0 && jpeg[j + 1] <= 0xD7)))
      ++j;
    end = j;
    i = j - 1;
  }
  return {start, end};
}

TEST(HostileInput, FilesBuiltToExhaustTimeOrMemory) {
  struct Case {
    std::string why;
    Bytes bytes;
  };
  std::vector<Case> cases;

  // PNG: an ancillary chunk claiming 2 GB.
  {
    PngPicture picture;
    picture.width = picture.height = 1;
    picture.samples = {5};
    Bytes png = EncodePng(picture);
    Bytes chunk = {0x7F, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 'a', 'b'};
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    cases.push_back({"PNG chunk of 2 GB", png});
  }
  // ICO: 65535 entries in a file of a hundred bytes.
  cases.push_back({"ICO with 65535 entries", [] {
                     Bytes ico = {0, 0, 1, 0, 0xFF, 0xFF};
                     ico.resize(100, 0x20);
                     return ico;
                   }()});
  if (PillowFixtures()) {
    // JPEG: the last scan of a progressive file repeated thousands of times.
    const Bytes progressive = PillowFixture("progressive.jpg");
    const auto [start, end] = LastScan(progressive);
    ASSERT_LT(start, end);
    Bytes bomb(progressive.begin(), progressive.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < 5000; ++i)
      bomb.insert(bomb.end(), progressive.begin() + std::ptrdiff_t(start),
                  progressive.begin() + std::ptrdiff_t(end));
    bomb.insert(bomb.end(), progressive.begin() + std::ptrdiff_t(end), progressive.end());
    cases.push_back({"JPEG with 5000 repeated scans", bomb});
    // WebP: a RIFF size far beyond the data.
    Bytes webp = PillowFixture("lossy.webp");
    webp[4] = webp[5] = webp[6] = 0xF0;
    webp[7] = 0x7F;
    cases.push_back({"WebP whose RIFF size lies", webp});
    // TIFF: width and length patched to a million each.
    Bytes tiff = PillowFixture("rgb.tif");
    const std::size_t ifd = std::size_t(LoadLE32(&tiff[4]));
    const std::size_t count = std::size_t(LoadLE16(&tiff[ifd]));
    for (std::size_t e = 0; e < count; ++e) {
      std::uint8_t* entry = tiff.data() + ifd + 2 + 12 * e;
      const int tag = entry[0] | entry[1] << 8;
      if (tag != 256 && tag != 257) continue;
      // SHORT or LONG: write a LONG million.
      entry[2] = 4, entry[3] = 0;
      const std::uint32_t million = 1000000;
      for (int b = 0; b < 4; ++b) entry[8 + b] = std::uint8_t(million >> (8 * b));
    }
    cases.push_back({"TIFF of a million by a million", tiff});
  }
  OutputCapture capture;
  std::vector<std::string> decoded;
  for (const Case& c : cases)
    if (Decode(c.bytes)) decoded.push_back(c.why);
  EXPECT_EQ(capture.finish(), "");
  for (const std::string& why : decoded) ADD_FAILURE() << why << " gave an image";
}

}  // namespace
}  // namespace glyphmint::codecs_test
