// ICO and CUR: our own reader of the Windows icon directory. Of the images it
// lists we decode the largest (most pixels, then most bits a pixel); each is
// a PNG file or a DIB without file header followed by its AND mask, read from
// the input as the decoders of those ask for it.
//
// Layout (little-endian):
//   0 reserved, 0   2 type: 1 icon, 2 cursor   4 entry count
//   6 entries of 16 bytes: width (0 means 256), height, colour count,
//     reserved, planes or hotspot x (2), bits a pixel or hotspot y (2),
//     data size (4), data offset from the file start (4)

#include <algorithm>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/Codec.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/formats/BmpDecoder.h"

namespace glyphmint::codecs {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

struct Entry {
  ByteSource data;
  std::uint64_t pixels = 0;
  unsigned depth = 0;
  bool png = false;
};

// The size and depth the entry's own header gives (the directory is often
// wrong about them), else the directory's. False when the entry cannot be
// read.
bool MeasureEntry(Entry& entry, const std::uint8_t* directoryEntry) {
  std::uint64_t width = directoryEntry[0] ? directoryEntry[0] : 256;
  std::uint64_t height = directoryEntry[1] ? directoryEntry[1] : 256;
  unsigned depth = LoadLE16(directoryEntry + 6);
  std::uint8_t start[26];
  const Bytes d(start, std::size_t(std::min<std::uint64_t>(sizeof start, entry.data.size())));
  if (!entry.data.read(0, {start, d.size()})) return false;
  entry.png = StartsWith(d, "\x89PNG\r\n\x1a\n");
  if (entry.png) {
    if (d.size() >= 26) {
      static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      width = LoadBE32(d.data() + 16), height = LoadBE32(d.data() + 20);
      const unsigned colourType = d[25];
      depth = d[24] * (colourType < 7 ? kChannels[colourType] : 0);
    }
  } else if (d.size() >= 16) {
    const std::uint32_t headerSize = LoadLE32(d.data());
    if (headerSize == 12) {
      width = LoadLE16(d.data() + 4), height = LoadLE16(d.data() + 6) / 2;
      depth = LoadLE16(d.data() + 10);
    } else if (headerSize >= 16) {
      width = LoadLE32(d.data() + 4), height = LoadLE32(d.data() + 8) / 2;
      depth = LoadLE16(d.data() + 14);
    }
  }
  entry.pixels = width * height;  // both below 2^32
  entry.depth = depth;
  return true;
}

}  // namespace

bool SniffIco(Bytes bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const unsigned type = LoadLE16(bytes.data() + 2);
  return LoadLE16(bytes.data()) == 0 && (type == 1 || type == 2) && LoadLE16(bytes.data() + 4) > 0;
}

DecodedImage DecodeIco(const ByteSource& input, const DecodeLimits& limits) {
  constexpr DecodeStatus kCorrupt = DecodeStatus::kCorrupt;
  const std::uint64_t total = input.size();
  std::uint8_t header[kHeaderSize];
  if (!input.read(0, header)) return DecodeFailure(kCorrupt);
  const std::size_t count = LoadLE16(header + 4);
  if (count == 0 || (total - kHeaderSize) / kEntrySize < count) return DecodeFailure(kCorrupt);
  std::vector<std::uint8_t> directory(count * kEntrySize);
  if (!input.read(kHeaderSize, directory)) return DecodeFailure(kCorrupt);

  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = directory.data() + i * kEntrySize;
    const std::uint32_t size = LoadLE32(e + 8), offset = LoadLE32(e + 12);
    // An entry that lies about where its data is means a cut or corrupt file.
    if (offset > total || size > total - offset || size == 0) return DecodeFailure(kCorrupt);
    Entry entry;
    entry.data = input.range(offset, size);
    if (!MeasureEntry(entry, e)) return DecodeFailure(kCorrupt);
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.pixels != b.pixels ? a.pixels > b.pixels : a.depth > b.depth;
  });

  // The best entry that decodes; when none does, why the best one did not.
  DecodeStatus best = DecodeStatus::kOk;
  for (const Entry& entry : entries) {
    DecodeStatus status = DecodeStatus::kOk;
    if (entry.png) {
      DecodedImage image = DecodePng(entry.data, limits);
      if (image) return image;
      status = image.status;
    } else {
      DibSource source;
      source.input = entry.data;
      source.iconEntry = true;
      if (auto bitmap = DecodeDib(source, limits, &status)) {
        // A reduced bitmap stands for the full picture.
        DecodedImage image = SingleBitmapImage(std::move(bitmap));
        if (image) image.size = image.reps.front()->size();
        return image;
      }
    }
    if (best == DecodeStatus::kOk) best = status;
  }
  return DecodeFailure(best == DecodeStatus::kOk ? kCorrupt : best);
}

}  // namespace glyphmint::codecs
