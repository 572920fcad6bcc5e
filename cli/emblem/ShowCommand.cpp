// emblem show: an icns file as one picture, every element it holds drawn at
// its own pixel size side by side on a checkerboard, so that transparency
// shows.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/emblem/CommandSupport.h"
#include "platform/files/AtomicFile.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/png/PngElementWriter.h"

namespace glyphmint::emblem {

namespace {

// Around the sheet and between the pictures; the checkerboard's squares.
constexpr int kMargin = 8;
constexpr int kSquare = 8;
constexpr std::uint8_t kLight = 0xFF;
constexpr std::uint8_t kDark = 0xCC;

// Blends one channel of a picture onto the board. The colour must not be premultiplied. Adding 127
// before the division rounds to nearest: colour 0 at alpha 128 over 255 gives (0 + 255 * 127 +
// 127) / 255 = 127. Alpha 0 gives back exactly and alpha 255 gives colour exactly.
std::uint8_t Over(std::uint8_t colour, std::uint8_t alpha, std::uint8_t back) {
  return std::uint8_t((unsigned(colour) * alpha + unsigned(back) * (255u - alpha) + 127u) / 255u);
}

// Works in passes: collect the pictures into rows, measure the sheet, paint the board, draw the
// pictures, then encode and write. Every failure before the write leaves the output untouched.
int RunShow(const Invocation& in) {
  const std::string& input = in.operands[0];
  const bool named = in.has("--output");
  const std::string output = named          ? in.value("--output")
                             : input == "-" ? std::string("-")
                                            : OutputNameFor(input, "-sheet.png");
  if (output.empty()) return UsageError(*in.command, "-o needs a name");
  int status = kSuccess;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(input, &status);
  if (!set) return status;
  // Beside the icns file may be the picture it was made from: nothing there
  // is replaced without -f.
  if (const int may = MayWrite(in, output); may != kSuccess) return may;

  // One row for the set and one for each set nested in it (the selected
  // state, the dark-appearance set): every picture its whole-set image
  // reads, in the order of the file, each at its own pixel size.
  std::vector<std::unique_ptr<Emblemset>> nestedSets;
  // These images own the bitmaps that rows points to further down, so they have to stay alive
  // until drawing is done.
  std::vector<std::unique_ptr<Image>> images;
  images.push_back(set->imageWithAllReps());
  ForEachIconElement(set->emblemsetData().bytes(), [&](const IconElement& e) {
    // Only sets directly inside the file get a row; the walk does not go down into a nested set's
    // own nested sets. One that is malformed or cannot be opened is passed over without failing
    // the command.
    if ((e.type == fourCC("slct") || e.type == 0xFDD92FA8u) && IsWellFormedIcns(e.data)) {
      Handle copy = NewHandleWithBytes(e.data);
      if (copy)
        if (auto nested = Emblemset::emblemsetWithEmblemsetHandle(std::move(copy))) {
          images.push_back(nested->imageWithAllReps());
          nestedSets.push_back(std::move(nested));
        }
    }
    return true;
  });
  std::vector<std::vector<const BitmapImageRep*>> rows;
  for (const auto& image : images) {
    std::vector<const BitmapImageRep*> row;
    if (image)
      for (const auto& rep : image->representations())
        if (rep && rep->isBitmap()) {
          const auto* bitmap = static_cast<const BitmapImageRep*>(rep.get());
          // The drawing loop reads four bytes a pixel with alpha in the fourth, so a bitmap of
          // another layout must not get into a row.
          if (bitmap->isRGBA8() && bitmap->hasAlpha()) row.push_back(bitmap);
        }
    // An image with nothing drawable leaves no empty band. Row numbers therefore need not match
    // positions in images, but they do match rowHeights.
    if (!row.empty()) rows.push_back(std::move(row));
  }
  if (rows.empty()) return Fail(kDataError, "File " + Named(input) + " holds no picture to show");

  // Each picture brings the margin after it, and the starting margin covers the left and top
  // edges. A single row of a 16 and a 32 pixel picture is 8 + 16 + 8 + 32 + 8 = 72 wide and 8 + 32
  // + 8 = 48 high.
  long width = 0, height = kMargin;
  std::vector<long> rowHeights;
  std::size_t pictures = 0;
  for (const auto& row : rows) {
    long rowWidth = kMargin, rowHeight = 0;
    for (const BitmapImageRep* p : row) {
      rowWidth += p->pixelsWide() + kMargin;
      rowHeight = std::max<long>(rowHeight, p->pixelsHigh());
    }
    width = std::max(width, rowWidth);
    rowHeights.push_back(rowHeight);
    height += rowHeight + kMargin;
    pictures += row.size();
  }
  // Checked before the sheet is allocated, and it keeps both sides within int for the encoder
  // call.
  if (width > 32768 || height > 32768)
    return Fail(kDataError, "File " + Named(input) + " holds too many pictures for one sheet");

  const std::size_t stride = std::size_t(width) * 4;
  std::vector<std::uint8_t> sheet(stride * std::size_t(height));
  for (long y = 0; y < height; ++y)
    for (long x = 0; x < width; ++x) {
      std::uint8_t* out = &sheet[std::size_t(y) * stride + std::size_t(x) * 4];
      out[0] = out[1] = out[2] = ((x / kSquare + y / kSquare) % 2) ? kDark : kLight;
      // The board is opaque everywhere, so drawing changes only the three colour bytes and leaves
      // this one alone.
      out[3] = 0xFF;
    }
  long top = kMargin;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    long left = kMargin;
    for (const BitmapImageRep* p : rows[r]) {
      const bool premultiplied = !(p->bitmapFormat() & NSAlphaNonpremultipliedBitmapFormat);
      for (int y = 0; y < p->pixelsHigh(); ++y) {
        // Rows are stepped by the bitmap's own row length, which may be more than four bytes times
        // its width.
        const std::uint8_t* from = p->bitmapData() + std::size_t(y) * std::size_t(p->bytesPerRow());
        std::uint8_t* out = &sheet[std::size_t(top + y) * stride + std::size_t(left) * 4];
        for (int x = 0; x < p->pixelsWide(); ++x, from += 4, out += 4) {
          const std::uint8_t alpha = from[3];
          for (int c = 0; c < 3; ++c) {
            std::uint8_t colour = from[c];
            // Over needs the plain colour, so premultiplication is undone here: 64 at alpha 128
            // becomes (64 * 255 + 64) / 128 = 128. The cap at 255 handles a colour larger than its
            // alpha. Alpha 0 is left out to avoid dividing by zero, and Over ignores the colour
            // then anyway.
            if (premultiplied && alpha)
              colour = std::uint8_t(std::min(255u, (unsigned(colour) * 255u + alpha / 2u) / alpha));
            // The checkerboard under a picture starts at its own corner, so
            // that a picture looks the same wherever it is on the sheet.
            out[c] = Over(colour, alpha, ((x / kSquare + y / kSquare) % 2) ? kDark : kLight);
          }
        }
      }
      left += p->pixelsWide() + kMargin;
    }
    // These steps must match the sums that sized the sheet, or pictures would run past its end.
    // Pictures in a row share a top edge, with bare board below the shorter ones.
    top += rowHeights[r] + kMargin;
  }

  Handle png = EncodePngRGBA(sheet.data(), PixelOrder::kRGBA, int(width), int(height), stride);
  if (!png) return Fail(kCannotCreate, "The sheet could not be made");
  if (output == "-") {
    if (std::fwrite(png.data(), 1, png.size(), stdout) != png.size() || std::fflush(stdout) != 0)
      return FailWithErrno(kIoError, "could not write to standard output");
    return kSuccess;
  }
  // The reason is spelled out from EISDIR because no write has been tried that could supply one.
  if (IsFolder(output))
    return Fail(kCannotCreate,
                "File '" + output + "' could not be created: " + std::strerror(EISDIR));
  if (WriteFileAtomically(output, png.bytes()) != noErr)
    return FailBecause(kCannotCreate, "File '" + output + "' could not be created");
  Progress(in, "Wrote '" + output + "' with " + std::to_string(pictures) + " pictures");
  return kSuccess;
}

}  // namespace

// The closing 1, 1 allows exactly one operand, which RunShow relies on when it reads operands[0]
// unchecked.
extern const Command kShowCommand{
    "show",
    "[-f] [-o SHEET.png] ICNS",
    "draw every element of an icns file in one picture",
    "Writes a PNG in which every picture that ICNS holds (- reads icns data from standard\n"
    "input) is drawn at its own pixel size, in the order of the file, side by side from\n"
    "the left, on a checkerboard that shows where it is transparent: the large PNG\n"
    "elements, the classic ones with their masks, the indexed and 1-bit ones; nested\n"
    "sets (the selected state, the dark-appearance set) in rows of their own. The sheet\n"
    "is named after ICNS and put beside it (x.icns gives x-sheet.png) unless -o names it;\n"
    "- is standard output.\n"
    "\n"
    "  -o SHEET.png  the picture to write\n"
    "  -f, --force   replace a file that is there already\n",
    {"--force", "--output="},
    RunShow,
    1,
    1};

}  // namespace glyphmint::emblem
