// GIF through giflib, read record by record (not DGifSlurp, which would
// decode every frame) from memory or the file: the first image composited on
// a transparent logical screen, with the transparency of its graphic control
// extension.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/ReducedDecode.h"

namespace glyphmint::codecs {
namespace {

// The input as giflib reads it, a few bytes at a time: from memory, or from
// the file through a buffer.
struct InputSource {
  const ByteSource* input;
  std::uint64_t offset = 0;  // of the buffer's end in the input
  std::vector<std::uint8_t> buffer;
  std::size_t next = 0, end = 0;
};

int ReadInput(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<InputSource*>(gif->UserData);
  if (length <= 0) return 0;
  const Bytes memory = source->input->memory();
  if (!source->input->isFile()) {
    const std::size_t at = std::size_t(source->offset);
    const std::size_t n = std::min(std::size_t(length), memory.size() - at);
    std::memcpy(out, memory.data() + at, n);
    source->offset += n;
    return int(n);
  }
  int done = 0;
  while (done < length) {
    if (source->next == source->end) {
      const std::int64_t got = source->input->readSome(source->offset, source->buffer);
      if (got <= 0) break;
      source->offset += std::uint64_t(got);
      source->next = 0, source->end = std::size_t(got);
    }
    const std::size_t n = std::min(std::size_t(length - done), source->end - source->next);
    std::memcpy(out + done, source->buffer.data() + source->next, n);
    source->next += n, done += int(n);
  }
  return done;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Skips the sub-blocks of an extension, keeping the transparent index of a
// graphic control extension. False on a read error.
bool ReadExtension(GifFileType* gif, int& transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparentIndex = control.TransparentColor;  // NO_TRANSPARENT_COLOR (-1) when none
  }
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

bool SniffGif(Bytes bytes) { return StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a"); }

DecodedImage DecodeGif(const ByteSource& input, const DecodeLimits& limits) {
  InputSource source;
  source.input = &input;
  if (input.isFile()) source.buffer.resize(64 * 1024);
  int error = 0;
  GifFile gif(DGifOpen(&source, ReadInput, &error));
  if (!gif) {
    return DecodeFailure(error == D_GIF_ERR_NOT_ENOUGH_MEM ? DecodeStatus::kOutOfMemory
                                                           : DecodeStatus::kCorrupt);
  }
  constexpr DecodeStatus kCorrupt = DecodeStatus::kCorrupt;

  // Refuse a huge logical screen before anything is decoded.
  const int screenWidth = gif->SWidth, screenHeight = gif->SHeight;
  if (screenWidth > 0 && screenHeight > 0 &&
      SizeStatus(std::uint64_t(screenWidth), std::uint64_t(screenHeight), limits) !=
          DecodeStatus::kOk)
    return DecodeFailure(DecodeStatus::kTooLarge);

  int transparentIndex = NO_TRANSPARENT_COLOR;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  // Every record consumes input, so this ends with the data at the latest.
  for (;;) {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return DecodeFailure(kCorrupt);
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) return DecodeFailure(kCorrupt);  // no picture
    if (record == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif.get(), transparentIndex)) return DecodeFailure(kCorrupt);
    } else {
      return DecodeFailure(kCorrupt);
    }
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return DecodeFailure(kCorrupt);

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0) return DecodeFailure(kCorrupt);
  if (SizeStatus(std::uint64_t(frame.Width), std::uint64_t(frame.Height), limits) !=
      DecodeStatus::kOk)
    return DecodeFailure(DecodeStatus::kTooLarge);
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours || !colours->Colors || colours->ColorCount <= 0) return DecodeFailure(kCorrupt);

  // A file without a usable screen size shows its first frame at its own size.
  const bool haveScreen = screenWidth > 0 && screenHeight > 0;
  const int canvasWidth = haveScreen ? screenWidth : frame.Width;
  const int canvasHeight = haveScreen ? screenHeight : frame.Height;
  const int left = haveScreen ? frame.Left : 0, top = haveScreen ? frame.Top : 0;
  // Large canvases are reduced as the rows arrive (interlaced ones in pass
  // order); at full size the rows go straight into the transparent bitmap.
  const int factor =
      ReductionFactor(std::uint64_t(canvasWidth), std::uint64_t(canvasHeight), limits);
  RowReducer reducer;
  if (!reducer.start(canvasWidth, canvasHeight, factor, /*sequential=*/!frame.Interlace))
    return DecodeFailure(DecodeStatus::kOutOfMemory);

  std::vector<GifPixelType> line(std::size_t(frame.Width));
  // Interlaced frames store rows in four passes: every 8th from 0, every 8th
  // from 4, every 4th from 2, every 2nd from 1.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  int pass = 0, frameRow = 0;
  for (int i = 0; i < frame.Height; ++i) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
      return DecodeFailure(kCorrupt);
    if (frame.Interlace) {
      while (frameRow >= frame.Height && pass < 3) frameRow = kStart[++pass];
    } else {
      frameRow = i;
    }
    const int y = top + frameRow;
    if (frame.Interlace) frameRow += kStep[pass];
    if (y < 0 || y >= canvasHeight) continue;
    std::uint8_t* out = reducer.row(y);
    // A reduced row starts transparent where the frame leaves the screen bare.
    if (factor > 1) std::memset(out, 0, std::size_t(canvasWidth) * 4);
    for (int x = 0; x < frame.Width; ++x) {
      const int cx = left + x;
      if (cx < 0 || cx >= canvasWidth) continue;
      const int index = line[std::size_t(x)];
      if (index == transparentIndex) continue;
      std::uint8_t* p = out + std::size_t(cx) * 4;
      if (index < colours->ColorCount) {
        const GifColorType& c = colours->Colors[index];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
      }  // an index past the colour map shows black
      p[3] = 255;
    }
    reducer.commit(y);
  }
  // The image data is followed by another record or the trailer; a file that
  // ends right here was cut. (giflib reads no further ahead than it needs.)
  const std::uint64_t consumed = source.offset - (source.end - source.next);
  if (consumed >= input.size()) return DecodeFailure(kCorrupt);
  DecodedImage image = SingleBitmapImage(reducer.finish());
  if (image) image.size = image.reps.front()->size();
  return image;
}

}  // namespace glyphmint::codecs
