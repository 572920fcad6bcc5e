// emblem extract: an icns file as an .iconset folder, every colour element a
// PNG with alpha under the name a designer's folder gives its size.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/emblem/CommandSupport.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/core/WorkPool.h"
#include "platform/files/AtomicFile.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/png/PngElementWriter.h"

namespace glyphmint::emblem {

namespace {

// Which element fills which file, best first where several can: the classic
// elements with their masks, then PNG elements of the same size.
struct IconsetName {
  const char* file;
  OSType types[3];
};

constexpr IconsetName kIconsetNames[] = {
    {"icon_16x16.png", {fourCC("is32"), fourCC("icp4"), fourCC("ic04")}},
    {"icon_16x16@2x.png", {fourCC("ic11")}},
    {"icon_32x32.png", {fourCC("il32"), fourCC("icp5"), fourCC("ic05")}},
    {"icon_32x32@2x.png", {fourCC("ic12"), fourCC("icp6")}},
    {"icon_48x48.png", {fourCC("ih32")}},
    {"icon_128x128.png", {fourCC("it32"), fourCC("ic07")}},
    {"icon_128x128@2x.png", {fourCC("ic13")}},
    {"icon_256x256.png", {fourCC("ic08")}},
    {"icon_256x256@2x.png", {fourCC("ic14")}},
    {"icon_512x512.png", {fourCC("ic09")}},
    {"icon_512x512@2x.png", {fourCC("ic10")}},
};

// The element as a PNG with alpha: through the element bitmaps for the
// types they cover (their masks joined in), else from its raw colour data.
Handle ElementAsPng(const Emblemset& set, OSType type) {
  if (auto bitmap = set.bitmapImageRepWithAlphaForEmblemsetElement(type))
    return EncodePngRGBA(bitmap->bitmapData(), PixelOrder::kARGB, bitmap->pixelsWide(),
                         bitmap->pixelsHigh(), std::size_t(bitmap->bytesPerRow()));
  Handle raw = NewHandle(0);
  if (!raw || GetEmblemsetData(set.emblemsetData(), type, raw) != noErr) return {};
  int side = 0;
  while (std::size_t(side + 1) * std::size_t(side + 1) * 4 <= raw.size()) ++side;
  if (side == 0 || std::size_t(side) * std::size_t(side) * 4 != raw.size()) return {};
  return EncodePngRGBA(raw.data(), PixelOrder::kARGB, side, side, std::size_t(side) * 4);
}

// The side of a square PNG of the kind extraction writes: 8-bit RGBA, not
// interlaced, nothing but its header, image data and end (no colour profile
// or gamma that would make its pixels read otherwise); 0 for anything else.
int PlainRgbaPngSide(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 + 25 + 12 || std::memcmp(png.data(), kSignature, 8) != 0) return 0;
  const std::uint8_t* ihdr = png.data() + 8;
  if (LoadBE32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return 0;
  const std::uint32_t width = LoadBE32(ihdr + 8), height = LoadBE32(ihdr + 12);
  if (width == 0 || width != height || width > 1024) return 0;
  if (ihdr[16] != 8 || ihdr[17] != 6 || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return 0;
  std::size_t at = 8 + 25;
  while (png.size() - at >= 12) {
    const std::uint32_t length = LoadBE32(png.data() + at);
    const std::uint8_t* type = png.data() + at + 4;
    if (length > png.size() - at - 12) return 0;
    at += 12 + std::size_t(length);
    if (std::memcmp(type, "IEND", 4) == 0) return at == png.size() ? int(width) : 0;
    if (std::memcmp(type, "IDAT", 4) != 0) return 0;
  }
  return 0;
}

// A PNG element of the kind written, once it is known to decode to the
// pixels of its size, is written as it is stored: compressing its pixels
// again would give the same picture, in many times the time.
Handle StoredOrEncodedPng(const Emblemset& set, OSType type, std::span<const std::uint8_t> stored) {
  if (const int side = PlainRgbaPngSide(stored)) {
    Handle raw = NewHandle(0);
    if (raw && GetEmblemsetData(set.emblemsetData(), type, raw) == noErr &&
        raw.size() == std::size_t(side) * std::size_t(side) * 4) {
      Handle copy = NewHandle(stored.size());
      if (copy) std::memcpy(copy.data(), stored.data(), stored.size());
      return copy;
    }
  }
  return ElementAsPng(set, type);
}

int ExtractOne(const Invocation& in, const std::string& input, const std::string& folder) {
  int status = kSuccess;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(input, &status);
  if (!set) return status;

  // The first element of each type, as stored.
  std::map<OSType, std::span<const std::uint8_t>> present;
  ForEachIconElement(set->emblemsetData().bytes(), [&](const IconElement& e) {
    present.emplace(e.type, e.data);
    return true;
  });
  // Which element fills which file, found before anything is written so that
  // a file in the way stops the set before it is half replaced. Each file's
  // PNG is made on the pool; an element that cannot be decoded gives way to
  // the next type.
  std::vector<Handle> pngs(std::size(kIconsetNames));
  {
    WorkGroup group;
    for (std::size_t i = 0; i < std::size(kIconsetNames); ++i) {
      group.run([&set, &present, &pngs, i] {
        for (OSType type : kIconsetNames[i].types) {
          const auto element = type ? present.find(type) : present.end();
          if (element == present.end()) continue;
          pngs[i] = StoredOrEncodedPng(*set, type, element->second);
          if (pngs[i]) break;
        }
      });
    }
  }
  std::vector<std::pair<std::string, Handle>> files;
  for (std::size_t i = 0; i < std::size(kIconsetNames); ++i)
    if (pngs[i]) files.emplace_back(folder + "/" + kIconsetNames[i].file, std::move(pngs[i]));
  if (files.empty())
    return Fail(kDataError, "File " + Named(input) + " holds no element to extract");
  if (Exists(folder) && !IsFolder(folder))
    return Fail(kCannotCreate, "Folder '" + folder + "' could not be created");
  for (const auto& file : files)
    if (const int may = MayWrite(in, file.first); may != kSuccess) return may;

  if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(folder)))
    return FailWithErrno(kCannotCreate, "Folder '" + folder + "' could not be created");
  for (const auto& [path, png] : files) {
    if (WriteFileAtomically(path, png.bytes()) != noErr)
      return FailBecause(kCannotCreate, "File '" + path + "' could not be created");
    Progress(in, "Wrote '" + path + "'");
  }
  return kSuccess;
}

int RunExtract(const Invocation& in) {
  const std::vector<std::string>& operands = in.operands;
  const bool named = in.has("--output");
  const std::string output = in.value("--output");
  // The form that names the folder second: ICNS DIR.
  if (!named && operands.size() == 2 && !EndsWithIcns(operands[1]) && operands[1] != "-")
    return ExtractOne(in, operands[0], operands[1]);
  if (named && output.empty()) return UsageError(*in.command, "-o needs a name");
  for (const std::string& input : operands)
    if (input == "-" && (operands.size() > 1 || !named))
      return UsageError(*in.command, "icns data from - needs -o DIR, and is the one input");
  // One input's -o is its .iconset folder; several inputs' is the folder
  // their .iconset folders go into.
  const bool intoFolder = named && operands.size() > 1;
  if (intoFolder && ::mkdir(output.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(output)))
    return FailWithErrno(kCannotCreate, "Folder '" + output + "' could not be created");
  return RunEach(in, operands, [&](const std::string& input) -> int {
    const std::string folder = intoFolder ? OutputNameFor(input, ".iconset", output)
                               : named    ? output
                                          : OutputNameFor(input, ".iconset");
    return ExtractOne(in, input, folder);
  });
}

}  // namespace

extern const Command kExtractCommand{
    "extract",
    "[-f] [-o DIR] ICNS... | ICNS DIR",
    "write icns files' elements as .iconset folders",
    "Writes every colour element of each ICNS as a PNG with alpha into an .iconset\n"
    "folder named after it and beside it (x.icns gives x.iconset; made when missing),\n"
    "the files named as an .iconset folder names them: icon_16x16.png,\n"
    "icon_16x16@2x.png, ... icon_512x512@2x.png. The classic elements carry the alpha\n"
    "of their masks. `emblem make x.iconset` makes an icns file from them again. One\n"
    "file that cannot be extracted does not stop the others.\n"
    "\n"
    "  -o DIR       with one ICNS (or - for icns data on standard input), the folder to\n"
    "               write; with several, the folder their .iconset folders go into\n"
    "  -f, --force  replace PNG files that are there already (without it, a folder\n"
    "               that holds one of the files is left as it is)\n"
    "\n"
    "The older form ICNS DIR (a second name that does not end in .icns) still names\n"
    "the one folder.\n",
    {"--force", "--output="},
    RunExtract,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem
