// SVG through its module: the logical size a document gives, drawing into a
// canvas in Mac coordinates (origin bottom-left), compositing over what is
// there, sharpness at large sizes, and references outside the document that
// are never followed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/codecs/ImageLoader.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

using testing::TempDir;

// Views the string's own storage and copies nothing, so the span is valid only while the text
// lives. A temporary passed as in BytesOf(Svg(...)) lasts to the end of the full expression, which
// covers the call that decodes it.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Attributes land inside the root tag and content between the tags, both unescaped, so callers
// must pass well-formed XML fragments. The xlink prefix is declared here because a document using
// xlink:href without it would not be namespace-valid.
std::string Svg(const std::string& attributes, const std::string& content = "") {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" +
         attributes + ">" + content + "</svg>";
}

// Returns null unless the image holds exactly one representation and it is a vector one, so a
// single ASSERT_NE on the result covers failed decodes and unexpected bitmaps. The pointer is
// borrowed from the image, which has to outlive it.
const VectorImageRep* OnlyVector(const DecodedImage& image) {
  if (image.reps.size() != 1 || !image.reps[0] || image.reps[0]->isBitmap()) return nullptr;
  return dynamic_cast<const VectorImageRep*>(image.reps[0].get());
}

// A premultiplied RGBA canvas filled with one colour.
struct Canvas {
  // The buffer length is a multiple of four, so i % 4 picks the channel in RGBA order. The fill is
  // stored as given and must already be premultiplied; the default is fully transparent.
  Canvas(int canvasWidth, int canvasHeight, std::array<std::uint8_t, 4> fill = {0, 0, 0, 0})
      : width(canvasWidth),
        height(canvasHeight),
        pixels(std::size_t(canvasWidth) * std::size_t(canvasHeight) * 4) {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = fill[i % 4];
  }
  // Rows are tightly packed, so a canvas 40 pixels wide has a stride of 160 bytes. The view points
  // into this canvas's buffer: drawing through it changes pixels, and it must not outlive the
  // canvas.
  CanvasView view() { return {pixels.data(), width, height, std::ptrdiff_t(width) * 4}; }
  // Row 0 is the top row, while the rectangles given to renderInto count y from the bottom.
  // Coordinates are not range-checked.
  const std::uint8_t* at(int x, int y) const {
    return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  }
  int width, height;
  std::vector<std::uint8_t> pixels;
};

// ---------------------------------------------------------------------------
// Logical size

struct SizeCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  const char* attributes;
  float width, height;
};

class SvgLogicalSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SvgLogicalSize, ComesFromTheDocument) {
  const SizeCase& c = GetParam();
  const DecodedImage image = codecs::DecodeSvg(BytesOf(Svg(c.attributes)), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);
  // The tolerance absorbs rounding in unit conversion, while the representation's size is compared
  // with the image's exactly, because the two must never disagree.
  EXPECT_NEAR(image.size.width, c.width, 1e-3);
  EXPECT_NEAR(image.size.height, c.height, 1e-3);
  EXPECT_EQ(rep->size(), image.size);
}

// Worked values: 72pt is one inch, hence 96 pixels, and 36pt gives 48. With width 200 and a 40 by
// 20 viewBox, the missing height is 200 * 20 / 40 = 100. In "10 10 40 20" the first two numbers
// are the origin and do not enter into the size.
INSTANTIATE_TEST_SUITE_P(
    Documents, SvgLogicalSize,
    ::testing::Values(
        SizeCase{"pixels", R"(width="120" height="80")", 120, 80},
        SizeCase{"inches_and_millimetres_at_96_dpi", R"(width="1in" height="25.4mm")", 96, 96},
        SizeCase{"points", R"(width="72pt" height="36pt")", 96, 48},
        SizeCase{"viewbox_only", R"(viewBox="0 0 300 150")", 300, 150},
        SizeCase{"percentages_fall_back_to_viewbox",
                 R"(width="100%" height="50%" viewBox="10 10 40 20")", 40, 20},
        SizeCase{"one_side_and_viewbox_keep_the_aspect", R"(width="200" viewBox="0 0 40 20")", 200,
                 100},
        SizeCase{"size_wins_over_viewbox", R"(width="64" height="32" viewBox="0 0 8 8")", 64, 32}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SvgDecoder, RefusesDocumentsWithoutUsableSize) {
  constexpr DecodeStatus kNoSize = DecodeStatus::kUnsupported;
  constexpr DecodeStatus kCorrupt = DecodeStatus::kCorrupt;
  const std::pair<std::string, DecodeStatus> refused[] = {
      {Svg(""), kNoSize},                               // neither size nor viewBox
      {Svg(R"(width="100%" height="100%")"), kNoSize},  // relative size, nothing to relate to
      {Svg(R"(width="0" height="10")"), kNoSize},       // empty
      {Svg(R"(viewBox="0 0 0 10")"), kNoSize},          // empty viewBox
      {Svg(R"(width="20000" height="20000")"), DecodeStatus::kTooLarge},  // 4 × 10^8 pixels
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=", kCorrupt},  // cut short
      {"<?xml version=\"1.0\"?><svg", kCorrupt},
      {"not XML at all", kCorrupt},
  };
  for (const auto& [document, reason] : refused) {
    // Names the failing document in the output, as the loop shares one expectation among all the
    // cases.
    SCOPED_TRACE(document);
    EXPECT_EQ(codecs::DecodeSvg(BytesOf(document), {}).status, reason);
  }
  // The caller's pixel limit counts too.
  DecodeLimits limits;
  // The limit is inclusive: 100 by 100 is exactly 10,000 pixels and passes, while 101 by 100 is
  // 10,100 and is refused.
  limits.maxPixels = 100 * 100;
  EXPECT_TRUE(codecs::DecodeSvg(BytesOf(Svg(R"(width="100" height="100")")), limits));
  EXPECT_EQ(codecs::DecodeSvg(BytesOf(Svg(R"(width="101" height="100")")), limits).status,
            DecodeStatus::kTooLarge);
}

// ---------------------------------------------------------------------------
// Sniffing

TEST(SvgSniffer, FindsTheRootElementPastTheProlog) {
  // Several of these are not complete documents. Sniffing has to decide from the opening bytes
  // alone, through a byte order mark, an XML declaration, comments, a DOCTYPE, or a namespace
  // prefix on the root.
  const std::string claimed[] = {
      "<svg/>",
      "\xEF\xBB\xBF<svg xmlns=\"http://www.w3.org/2000/svg\">",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Created by hand -->\n<svg>",
      // A DOCTYPE whose internal subset holds '>' in strings and declarations.
      "<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [ <!ENTITY a \"<b>\"> ]>\n<svg\n>",
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">",
  };
  for (const std::string& text : claimed) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(codecs::SniffSvg(BytesOf(text)));
  }
  // The root itself must be svg: an svg nested in html does not count, nor does a longer name such
  // as svgfoo. Text before the root, or a comment or DOCTYPE subset that never closes, also rules
  // the bytes out, even if "<svg>" appears later in them.
  const std::string rejected[] = {
      "",
      "<html><svg></svg></html>",
      "<?xml version=\"1.0\"?><rss>",
      "<svgfoo>",
      "<!-- a comment that never ends <svg>",
      "<!DOCTYPE html [ <svg> ",
      "  <svg",  // the name's end is not in the bytes
      "text <svg>",
  };
  for (const std::string& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(codecs::SniffSvg(BytesOf(text)));
  }
}

// ---------------------------------------------------------------------------
// Rendering

const std::string kRedSquare =
    Svg(R"(width="10" height="10")", R"(<rect width="10" height="10" fill="#f00"/>)");

TEST(SvgRendering, FillsTheRectangleInMacCoordinates) {
  const DecodedImage image = codecs::DecodeSvg(BytesOf(kRedSquare), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);
  // The square 10 by 10 document goes into a 20 by 10 rectangle, so this also checks that drawing
  // stretches to fill the target instead of keeping the aspect ratio.
  Canvas canvas(40, 40);
  // Origin bottom-left: x 0...20, y 0...10 are the bottom ten rows.
  ASSERT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(0, 0, 20, 10), true));
  int red = 0, other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t* p = canvas.at(x, y);
      // The bottom ten of 40 rows are rows 30 to 39 when counted from the top. All edges fall on
      // pixel boundaries, so exact colours can be expected even with antialiasing on.
      const bool inside = x < 20 && y >= 30;
      if (inside && p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255) ++red;
      if (!inside && p[3] != 0) ++other;
    }
  // 20 columns by 10 rows. An inside pixel of any other colour adds to neither counter, so it
  // shows up here as a shortfall.
  EXPECT_EQ(red, 200);
  EXPECT_EQ(other, 0);
}

TEST(SvgRendering, CoversHalfPixelsAtFractionalEdgesWhenAntialiased) {
  const DecodedImage image = codecs::DecodeSvg(BytesOf(kRedSquare), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);
  Canvas canvas(32, 32);
  ASSERT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(10.5f, 8, 10, 16), true));
  // The rectangle spans rows 8 to 23 counted from either end of the 32-row canvas, so row 16 is
  // well inside it and only the left and right edges matter. Those lie at 10.5 and 20.5, leaving
  // columns 10 and 20 half covered: 127.5 of 255.
  const int row = 16;
  EXPECT_EQ(canvas.at(9, row)[3], 0);
  EXPECT_NEAR(canvas.at(10, row)[3], 128, 2);
  EXPECT_EQ(canvas.at(15, row)[3], 255);
  EXPECT_NEAR(canvas.at(20, row)[3], 128, 2);
  EXPECT_EQ(canvas.at(21, row)[3], 0);
  // Premultiplied: colour never exceeds coverage.
  EXPECT_EQ(canvas.at(10, row)[0], canvas.at(10, row)[3]);

  // Without antialiasing every pixel is either covered or not, and asking
  // for it once does not change later antialiased drawing.
  Canvas aliased(32, 32);
  ASSERT_TRUE(rep->renderInto(aliased.view(), NSMakeRect(10.5f, 8, 10, 16), false));
  // Whether a half-covered column ends up drawn or empty is left open; only intermediate alpha
  // values fail.
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const std::uint8_t alpha = aliased.pixels[i * 4 + 3];
    ASSERT_TRUE(alpha == 0 || alpha == 255) << "pixel " << i << " alpha " << int(alpha);
  }
  Canvas again(32, 32);
  ASSERT_TRUE(rep->renderInto(again.view(), NSMakeRect(10.5f, 8, 10, 16), true));
  EXPECT_EQ(again.pixels, canvas.pixels);
}

// A document read from a file is parsed as the child reads it: it draws as
// the same bytes in memory draw, with and without antialiasing (the second
// parse for aliased drawing reads the file again), twice over.
TEST(SvgRendering, DocumentsReadFromAFileDrawAsTheirBytes) {
  // The curve, the fractional edges and the partial opacity produce many in-between values, so a
  // difference in parsing or antialiasing mode would show in the pixels.
  const std::string document =
      Svg(R"(width="24" height="16")",
          R"(<circle cx="9" cy="8" r="6.3" fill="#2a6"/><rect x="13.5" y="2" width="7" )"
          R"(height="9.2" fill="#c30" opacity="0.6"/>)");
  // Declared before the images and so destroyed after them, which matters because drawing can go
  // back to the file.
  testing::TempDir dir;
  const std::filesystem::path file = dir / "drawing.svg";
  testing::writeFile(file, document);
  // Goes through the general loader rather than calling DecodeSvg, so recognising the file as SVG
  // is part of what is tested.
  const DecodedImage fromFile = LoadImageFromFile(file.string());
  const DecodedImage fromMemory = codecs::DecodeSvg(BytesOf(document), {});
  const VectorImageRep* read = OnlyVector(fromFile);
  const VectorImageRep* held = OnlyVector(fromMemory);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(fromFile.size.width, 24);
  // Aliased drawing comes first in each round, and the second round repeats both modes once both
  // have been used, so state left behind by one mode would show up in the other.
  for (int round = 0; round < 2; ++round)
    for (const bool antialias : {false, true}) {
      SCOPED_TRACE(antialias ? "antialiased" : "aliased");
      // The target is twice the 24 by 16 document, shifted by half a pixel so that vertical edges
      // fall between pixels. Fresh canvases keep each comparison independent of earlier draws.
      Canvas a(53, 37), b(53, 37);
      ASSERT_TRUE(read->renderInto(a.view(), NSMakeRect(1.5f, 2, 48, 32), antialias));
      ASSERT_TRUE(held->renderInto(b.view(), NSMakeRect(1.5f, 2, 48, 32), antialias));
      EXPECT_TRUE(a.pixels == b.pixels);
    }
}

TEST(SvgRendering, CompositesOverWhatIsThere) {
  const std::string halfWhite =
      Svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="#fff" opacity="0.5"/>)");
  const DecodedImage image = codecs::DecodeSvg(BytesOf(halfWhite), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);
  Canvas canvas(8, 8, {0, 0, 255, 255});  // opaque blue
  ASSERT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(0, 0, 8, 8), true));
  const std::uint8_t* p = canvas.at(4, 4);
  // Source-over with half-opaque white: red and green become 0.5 * 255 + 0.5 * 0, about 128. Blue
  // is 127.5 + 127.5 = 255, and alpha likewise stays at 255.
  EXPECT_NEAR(p[0], 128, 2);
  EXPECT_NEAR(p[1], 128, 2);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[3], 255);
}

TEST(SvgRendering, ClipsToTheCanvasAndRejectsBadTargets) {
  const DecodedImage image = codecs::DecodeSvg(BytesOf(kRedSquare), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);
  {
    Canvas canvas(16, 16);
    // Spans x from -100 to 200 and y from -50 to 350, so the canvas lies wholly inside and every
    // pixel must be opaque.
    ASSERT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(-100, -50, 300, 400), true));
    for (std::size_t i = 0; i < 16 * 16; ++i) ASSERT_EQ(canvas.pixels[i * 4 + 3], 255) << i;
  }
  {
    Canvas canvas(16, 16);
    // Serves both groups below: the calls that succeed without drawing and the ones that are
    // refused must all leave these bytes as they were.
    const std::vector<std::uint8_t> before = canvas.pixels;
    // Entirely outside, or of no area: nothing to draw, and nothing drawn.
    EXPECT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(16, 0, 10, 10), true));
    // Covers y from -12 to -2, just below the canvas. The rectangle before it starts at x = 16,
    // the first column past the right edge. Having nothing to draw still counts as success.
    EXPECT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(0, -12, 10, 10), true));
    EXPECT_TRUE(rep->renderInto(canvas.view(), NSMakeRect(2, 2, 0, 10), true));
    EXPECT_EQ(canvas.pixels, before);
    // Targets that cannot be drawn into are refused untouched.
    CanvasView tooNarrowRows = canvas.view();
    // One byte short of the 64 that a row of 16 RGBA pixels needs.
    tooNarrowRows.bytesPerRow = 16 * 4 - 1;
    EXPECT_FALSE(rep->renderInto(tooNarrowRows, NSMakeRect(0, 0, 16, 16), true));
    EXPECT_FALSE(rep->renderInto(CanvasView{}, NSMakeRect(0, 0, 16, 16), true));
    // A NaN origin or extent is an error, unlike the zero width above, which is merely empty.
    EXPECT_FALSE(rep->renderInto(canvas.view(), NSMakeRect(0, 0, NAN, 16), true));
    EXPECT_EQ(canvas.pixels, before);
  }
}

TEST(SvgRendering, CopyDrawsTheSameDocumentWithItsOwnSize) {
  DecodedImage image = codecs::DecodeSvg(BytesOf(kRedSquare), {});
  ASSERT_NE(OnlyVector(image), nullptr);
  std::shared_ptr<ImageRep> copy = image.reps[0]->copy();
  image.reps.clear();  // the copy keeps the document alive
  ASSERT_NE(copy, nullptr);
  // Only the copy's logical size changes. Drawing still goes by the rectangle passed to
  // renderInto, which is 4 by 4 here.
  copy->setSize({20, 20});
  // copy() returns the base type, so the cast also checks that the copy is still a vector
  // representation.
  const auto* vector = dynamic_cast<const VectorImageRep*>(copy.get());
  ASSERT_NE(vector, nullptr);
  Canvas canvas(4, 4);
  ASSERT_TRUE(vector->renderInto(canvas.view(), NSMakeRect(0, 0, 4, 4), true));
  EXPECT_EQ(canvas.at(2, 2)[0], 255);
}

// Pixels on row `y` whose coverage is neither none nor full.
int PartialCoverage(const std::vector<std::uint8_t>& rgba, int side, int y) {
  int count = 0;
  for (int x = 0; x < side; ++x) {
    const std::uint8_t alpha = rgba[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4 + 3];
    // Values within 8 of either end count as none or full, so slight rounding is not mistaken for
    // an edge; 9 to 246 are counted.
    if (alpha > 8 && alpha < 247) ++count;
  }
  return count;
}

// Bilinear enlargement of a premultiplied RGBA square, pixel centres
// aligned: what drawing a small bitmap into a large square gives at best.
std::vector<std::uint8_t> Enlarge(const std::vector<std::uint8_t>& source, int from, int to) {
  std::vector<std::uint8_t> out(std::size_t(to) * std::size_t(to) * 4);
  const double scale = double(from) / to;
  for (int y = 0; y < to; ++y)
    for (int x = 0; x < to; ++x) {
      // Maps the output pixel's centre into source coordinates. From 64 to 512 the scale is 0.125:
      // x = 4 gives 4.5 * 0.125 - 0.5 = 0.0625, while x = 0 gives -0.4375 and is clamped to 0, so
      // border pixels repeat instead of reading outside the source.
      const double sx = std::clamp((x + 0.5) * scale - 0.5, 0.0, from - 1.0);
      const double sy = std::clamp((y + 0.5) * scale - 0.5, 0.0, from - 1.0);
      const int x0 = int(sx), y0 = int(sy);
      // At the last source pixel the right or lower neighbour would lie outside the image, so it
      // falls back to the pixel itself; its weight is zero there anyway.
      const int x1 = std::min(x0 + 1, from - 1), y1 = std::min(y0 + 1, from - 1);
      const double fx = sx - x0, fy = sy - y0;
      for (int c = 0; c < 4; ++c) {
        auto s = [&](int px, int py) {
          return double(
              source[(std::size_t(py) * std::size_t(from) + std::size_t(px)) * 4 + std::size_t(c)]);
        };
        // Blends horizontally on both rows, then vertically. The four weights sum to 1, so the
        // result stays within 0 to 255 and fits a byte after rounding. Premultiplied channels can
        // be blended separately without transparent pixels tinting the edges.
        const double v = (s(x0, y0) * (1 - fx) + s(x1, y0) * fx) * (1 - fy) +
                         (s(x0, y1) * (1 - fx) + s(x1, y1) * fx) * fy;
        out[(std::size_t(y) * std::size_t(to) + std::size_t(x)) * 4 + std::size_t(c)] =
            std::uint8_t(std::lround(v));
      }
    }
  return out;
}

TEST(SvgRendering, LargeRenditionIsSharperThanAnEnlargedSmallOne) {
  // A logo: a disc and a bar, drawn for a 64-unit square.
  const std::string logo = Svg(R"(width="64" height="64")",
                               R"(<circle cx="32" cy="32" r="24" fill="#204080"/>)"
                               R"(<rect x="8" y="28" width="48" height="8" fill="#e0a020"/>)");
  const DecodedImage image = codecs::DecodeSvg(BytesOf(logo), {});
  const VectorImageRep* rep = OnlyVector(image);
  ASSERT_NE(rep, nullptr);

  Canvas large(512, 512);
  ASSERT_TRUE(rep->renderInto(large.view(), NSMakeRect(0, 0, 512, 512), true));
  Canvas small(64, 64);
  ASSERT_TRUE(rep->renderInto(small.view(), NSMakeRect(0, 0, 64, 64), true));
  // Each source pixel spreads over eight output pixels, so even an edge one pixel wide in the
  // small rendition becomes a broad ramp.
  const std::vector<std::uint8_t> enlarged = Enlarge(small.pixels, 64, 512);

  // Row 100 crosses the disc's edge twice, away from the bar.
  const int direct = PartialCoverage(large.pixels, 512, 100);
  const int scaled = PartialCoverage(enlarged, 512, 100);
  // Besides showing that the row really meets the edge, this keeps the last comparison meaningful,
  // since three times zero would be satisfied by any count.
  EXPECT_GE(direct, 1);
  EXPECT_LE(direct, 4) << "each edge at most two pixels wide";
  EXPECT_GE(scaled, 3 * direct) << "an enlarged bitmap blurs its edges over several pixels";
}

// ---------------------------------------------------------------------------
// References outside the document

TEST(SvgRendering, FollowsNoFileReferencesButDrawsInlineData) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  // One PNG serves both purposes: it is the file the external references name, and its base64 text
  // is the inline data. The cases therefore differ only in how the image is referenced.
  ASSERT_EQ(testing::runPython("import sys, base64\nfrom PIL import Image\n"
                               "Image.new('RGB', (4, 4), (255, 0, 0)).save(sys.argv[1])\n"
                               "open(sys.argv[2], 'w').write("
                               "base64.b64encode(open(sys.argv[1], 'rb').read()).decode())",
                               {(dir / "red.png").string(), (dir / "red.b64").string()})
                .status,
            0);
  const std::vector<std::uint8_t> base64 = testing::readFile(dir / "red.b64");
  const std::string inlineData =
      "data:image/png;base64," + std::string(base64.begin(), base64.end());
  // Draws the same image through both xlink:href and plain href, so a reference followed through
  // either attribute would leave pixels behind.
  auto withImage = [](const std::string& href) {
    return Svg(R"(width="8" height="8")",
               R"(<image x="0" y="0" width="8" height="8" xlink:href=")" + href + R"("/>)" +
                   R"(<image x="0" y="0" width="8" height="8" href=")" + href + R"("/>)");
  };
  // Returns -1 when decoding or drawing fails, which keeps a refused document distinct from one
  // that draws nothing. The external cases expect 0, so those documents must still load and
  // render, just without the image.
  auto drawnPixels = [](const std::string& document) {
    const DecodedImage image = codecs::DecodeSvg(BytesOf(document), {});
    const VectorImageRep* rep = OnlyVector(image);
    if (!rep) return -1;
    Canvas canvas(8, 8);
    if (!rep->renderInto(canvas.view(), NSMakeRect(0, 0, 8, 8), true)) return -1;
    int drawn = 0;
    // Any non-zero alpha counts as drawn, whatever the colour; full coverage of the canvas is 8 *
    // 8 = 64.
    for (std::size_t i = 0; i < 64; ++i) drawn += canvas.pixels[i * 4 + 3] != 0;
    return drawn;
  };

  // Without this, the zeros expected below would also be met by a renderer that draws no images at
  // all.
  EXPECT_EQ(drawnPixels(withImage(inlineData)), 64) << "the control: inline data is drawn";
  // The three external forms are a file URL, a bare absolute path and a relative name. The first
  // two point at a file that does exist, so a blank result is not explained by a missing target.
  const std::string absolute = "file://" + (dir / "red.png").string();
  EXPECT_EQ(drawnPixels(withImage(absolute)), 0);
  EXPECT_EQ(drawnPixels(withImage((dir / "red.png").string())), 0);
  EXPECT_EQ(drawnPixels(withImage("red.png")), 0);
}

}  // namespace
}  // namespace glyphmint
