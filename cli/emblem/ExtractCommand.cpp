// emblem extract: an icns file as an .iconset folder, every colour element a
// PNG with alpha under the name a designer's folder gives its size.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

#include "cli/emblem/CommandSupport.h"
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

int RunExtract(const Invocation& in) {
  const std::string& input = in.operands[0];
  std::string folder = in.operands[1];
  if (!Exists(input)) return Fail(kNoInput, "'" + input + "' does not exist");
  std::unique_ptr<Emblemset> set = ReadIcnsFile(input);
  if (!set) return Fail(kDataError, "File '" + input + "' is not icns data");

  std::set<OSType> present;
  ForEachIconElement(set->emblemsetData().bytes(), [&](const IconElement& e) {
    present.insert(e.type);
    return true;
  });

  if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(folder)))
    return Fail(kCannotCreate, "Folder '" + folder + "' could not be created");
  int written = 0;
  for (const IconsetName& name : kIconsetNames) {
    for (OSType type : name.types) {
      if (type == 0 || !present.count(type)) continue;
      Handle png = ElementAsPng(*set, type);
      if (!png) continue;  // an element that cannot be decoded: try the next
      const std::string path = folder + "/" + name.file;
      if (WriteFileAtomically(path, png.bytes()) != noErr)
        return Fail(kCannotCreate, "File '" + path + "' could not be created");
      Progress(in, "Wrote '" + path + "'");
      ++written;
      break;
    }
  }
  if (written == 0) return Fail(kDataError, "File '" + input + "' holds no element to extract");
  return kOk;
}

}  // namespace

extern const Command kExtractCommand{
    "extract",
    "ICNS DIR",
    "write an icns file's elements as an .iconset folder",
    "Writes every colour element of ICNS as a PNG with alpha into DIR (made when\n"
    "missing), named as an .iconset folder names them: icon_16x16.png,\n"
    "icon_16x16@2x.png, ... icon_512x512@2x.png. The classic elements carry the alpha\n"
    "of their masks. `emblem make DIR OUT.icns` makes an icns file from them again.\n",
    {},
    RunExtract,
    2,
    2};

}  // namespace glyphmint::emblem
