// A program using the installed library as its documentation shows, built
// against an installed prefix only: it calls every public operation of the
// installed headers and checks their results. Run in an empty folder with a
// picture and a PNG file:   consumer PICTURE PNG
#include <emblemset/Emblemset.h>
#include <platform/imaging/Image.h>

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace glyphmint;

namespace {

// Counts the failed checks. Only the exit status at the end reads it, so one failing operation
// does not keep the later ones from being tried.
int failures = 0;

// Reports and returns either way, so it protects nothing that follows: a pointer that was only
// checked here can still be null on the next line, which is why copy and red are tested again
// before use.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    ++failures;
  }
}

// A file that cannot be opened yields an empty vector rather than an error, so a missing file
// shows up only when a later comparison or decode fails.
std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The context is the vector given to SetLogHandler together with this function. The text is copied
// into a string, so the line need not outlive the call.
void keepLines(void* context, const char* line) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

}  // namespace

int main(int argc, char** argv) {
  // The early exits use 64, 65 and 73, which keeps them apart from the 1 that failed checks
  // return.
  if (argc != 3) return 64;
  const std::string picture = argv[1];
  const std::string png = argv[2];

  // The README's example.
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(picture);
  // Nearly everything below draws from this picture, so a bad one ends the run instead of being
  // counted as a failure.
  if (!image || !image->isValid()) return 65;
  std::unique_ptr<Emblemset> icons = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  // logo.icns must exist before the rest: it receives a custom icon, is decoded as a picture and
  // is read back as an icon set.
  if (!icons || !icons->writeToFile("logo.icns")) return 73;
  check(icons->setAsCustomIconForFile("logo.icns"), "setAsCustomIconForFile");
  ::mkdir("MyApp.app", 0755);
  check(icons->setAsCustomIconForDirectory("MyApp.app"), "setAsCustomIconForDirectory");
  ::mkdir("Holiday", 0755);
  check(icons->setAsCustomIconForDirectory("Holiday", false, FolderIconFileNaming::mapped),
        "setAsCustomIconForDirectory(mapped)");
  check(Emblemset::hasCustomIcon("Holiday"), "hasCustomIcon");
  check(Emblemset::removeCustomIconFromDirectory("Holiday"), "removeCustomIconFromDirectory");
  check(!Emblemset::hasCustomIcon("Holiday"), "hasCustomIcon after removal");

  // Pictures: limits, data, copies and drawing.
  DecodeLimits limits;
  limits.neededSide = 64;
  check(bool(Image::initWithContentsOfFile(picture, limits)), "Image with limits");
  // Read after the custom icon was set on the file, these bytes are the reference for the later
  // comparisons of size and content.
  const std::vector<std::uint8_t> icnsBytes = readAll("logo.icns");
  check(bool(Image::initWithData(icnsBytes, limits)), "Image::initWithData with limits");
  std::unique_ptr<Image> fromData = Image::initWithData(icnsBytes);
  check(fromData && fromData->isValid() && !fromData->representations().empty(),
        "Image::initWithData");
  std::unique_ptr<Image> copy = image->copy();
  check(copy && copy->bestRepresentationForDevice(nullptr), "Image copy");
  if (copy) {
    // The resizing is done on the copy because image is still the source for the icon sets built
    // further down.
    copy->setScalesWhenResized(true);
    copy->setSize(NSMakeSize(32, 32));
    check(copy->size().width == 32 && copy->scalesWhenResized(), "Image setSize");
  }
  std::unique_ptr<Image> canvas = Image::initWithSize(NSMakeSize(16, 16));
  // Declared outside the block so that a canvas that cannot be focused leaves it null and fails
  // the check below. The pixels have to be captured before unlockFocus.
  std::shared_ptr<BitmapImageRep> drawn;
  if (canvas && canvas->lockFocus()) {
    check(image->bestRepresentationForDevice(nullptr)->drawInRect(NSMakeRect(0, 0, 16, 16)),
          "drawInRect");
    drawn = BitmapImageRep::initWithFocusedViewRect(NSMakeRect(0, 0, 16, 16));
    canvas->unlockFocus();
  }
  check(drawn && drawn->pixelsWide() == 16 && drawn->isRGBA8(), "initWithFocusedViewRect");

  // Bitmaps into elements and back.
  std::shared_ptr<BitmapImageRep> red = BitmapImageRep::makeRGBA8(32, 32, false);
  check(bool(red), "makeRGBA8");
  if (red) {
    // Four bytes make a pixel, so bytes 0 and 3 of each become 255: full red and full alpha. Green
    // and blue keep what makeRGBA8 put there.
    for (std::size_t i = 0; i < red->planeSize(); i += 4) {
      red->bitmapData()[i] = 255;
      red->bitmapData()[i + 3] = 255;
    }
  }
  BitmapShape shape;
  shape.pixelsWide = shape.pixelsHigh = 32;
  std::shared_ptr<BitmapImageRep> made = BitmapImageRep::make(shape);
  // Only width and height were set in the shape. The row length is worked out from them: 32 pixels
  // of 4 bytes give 128.
  check(made && made->shape().bytesPerRow == 128 && made->colourSpace() == ColourSpace::deviceRGB,
        "BitmapImageRep::make");
  const std::uint8_t* planes[] = {red ? red->bitmapData() : nullptr};
  // One interleaved plane of 8-bit samples, four to a pixel. The two closing zeros leave bytes per
  // row and bits per pixel to be derived from the other arguments.
  check(bool(BitmapImageRep::initWithBitmapDataPlanes(planes, 32, 32, 8, 4, true, false,
                                                      NSDeviceRGBColorSpace,
                                                      NSAlphaNonpremultipliedBitmapFormat, 0, 0)),
        "initWithBitmapDataPlanes");
  std::unique_ptr<Emblemset> built = Emblemset::emblemset();
  // The same bitmap is given twice because il32 holds colour only, while its transparency lives in
  // the separate l8mk mask.
  check(built && red && built->setEmblemsetElement(fourCC("il32"), *red) &&
            built->setEmblemsetElement(fourCC("l8mk"), *red),
        "setEmblemsetElement");
  std::shared_ptr<BitmapImageRep> back =
      built ? built->bitmapImageRepWithAlphaForEmblemsetElement(fourCC("il32")) : nullptr;
  // Byte 1 must be 255 although the loop above wrote only bytes 0 and 3 of red. The returned
  // bitmap therefore uses another byte order than red, one that fits alpha coming first.
  check(back && back->pixelsWide() == 32 && back->bitmapData()[1] == 255,
        "bitmapImageRepWithAlphaForEmblemsetElement");
  check(built && !built->setEmblemsetElement(fourCC("zzzz"), *red), "unknown element refused");

  // High-resolution elements and the table of contents.
  std::unique_ptr<Emblemset> retina =
      Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh);
  // The chain stops at its first false step, so one message covers all of them and retina.icns is
  // written only if the additions succeeded.
  check(retina && Emblemset::highResolutionElementTypes().size() == 5 &&
            retina->setHighResolutionElement(Emblemset::highResolutionElementTypes().back(), *image,
                                             NSImageInterpolationMedium) &&
            retina->addHighResolutionElementsOfImage(*image, NSImageInterpolationHigh) &&
            retina->addTableOfContents() && retina->writeToFile("retina.icns"),
        "high-resolution elements");
  std::unique_ptr<Emblemset> oneRun =
      Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh, true);
  // The first removal succeeds only if the single run made an ic10 element. The second must return
  // false because nothing is left to remove.
  check(oneRun &&
            oneRun->setEmblemsetElementFromImage(fourCC("is32"), *image, NSImageInterpolationLow) &&
            oneRun->removeEmblemsetElement(fourCC("ic10")) &&
            !oneRun->removeEmblemsetElement(fourCC("ic10")),
        "elements from one run, drawn and removed");
  std::unique_ptr<Image> all = retina ? retina->imageWithAllReps() : nullptr;
  check(all && all->representations().size() >= 12, "imageWithAllReps");

  // Icon sets from files, folders, the handle and the system.
  std::unique_ptr<Emblemset> read = Emblemset::emblemsetWithContentsOfFile("logo.icns");
  check(read && read->emblemsetData().size() == icnsBytes.size(), "emblemsetWithContentsOfFile");
  std::unique_ptr<Emblemset> shown = Emblemset::emblemsetWithIconOfFile("logo.icns");
  check(shown && GetHandleSize(shown->emblemsetData()) > 0, "emblemsetWithIconOfFile");
  check(!Emblemset::emblemsetWithEmblemsetHandle(Handle()), "a null handle refused");
  std::unique_ptr<Emblemset> held =
      Emblemset::emblemsetWithEmblemsetHandle(NewHandleWithBytes(icnsBytes));
  // A full round trip: the bytes go into a handle, become an icon set and must come out in
  // held.icns unchanged.
  check(held && held->writeToFile("held.icns") && readAll("held.icns") == icnsBytes,
        "emblemsetWithEmblemsetHandle");
  // Without an icon theme there may be no system icon: only the call is made.
  (void)Emblemset::emblemsetWithSystemIcon(fourCC("fldr"));
  ::mkdir("Art.iconset", 0755);
  {
    const std::vector<std::uint8_t> pngBytes = readAll(png);
    // The temporary stream closes at the end of this statement, so the PNG is complete on disk
    // before the folder is read.
    std::ofstream("Art.iconset/icon_128x128.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(pngBytes.data()), std::streamsize(pngBytes.size()));
  }
  std::unique_ptr<Emblemset> designed = Emblemset::emblemsetWithIconsetFolder("Art.iconset", true);
  check(designed && designed->writeToFile("Art.icns"), "emblemsetWithIconsetFolder");
  check(!Emblemset::emblemsetWithIconsetFolder("MyApp.app", false),
        "a folder without icon files gives null");

  // Custom icons with compatibility resources, then removed.
  check(icons->setAsCustomIconForFile("held.icns", true), "setAsCustomIconForFile(compat)");
  check(Emblemset::removeCustomIconFromFile("held.icns"), "removeCustomIconFromFile");
  check(!Emblemset::hasCustomIcon("held.icns"), "hasCustomIcon after removeCustomIconFromFile");
  // MyApp.app still has the icon set near the start, so this call also covers replacing an
  // existing one.
  check(icons->setAsCustomIconForDirectory("MyApp.app", true),
        "setAsCustomIconForDirectory(compat)");

  // The clipboard: without a display, the per-user store.
  check(icons->putOnScrap(), "putOnScrap");
  check(Emblemset::canInitWithScrap(), "canInitWithScrap");
  std::unique_ptr<Emblemset> pasted = Emblemset::emblemsetWithScrap();
  // icons has not been changed since it was written to logo.icns, so the pasted data must have the
  // same size.
  check(pasted && pasted->emblemsetData().size() == icnsBytes.size(), "emblemsetWithScrap");

  // Handles.
  Handle handle = NewHandle(4);
  check(handle && handle.size() == 4 && handle.resize(8) && GetHandleSize(handle) == 8,
        "NewHandle and resize");
  const std::uint8_t four[] = {'i', 'c', 'n', 's'};
  // Assigning also sets the size: the handle shrinks from 8 bytes to 4.
  check(handle.assign(four) && handle.bytes().size() == 4, "Handle::assign");
  Handle duplicate;
  check(HandToHand(handle, duplicate) == noErr && duplicate.data()[0] == 'i', "HandToHand");
  DisposeHandle(duplicate);
  check(!duplicate, "DisposeHandle");
  check(fourCCString(fourCC("ic09")) == "ic09", "fourCC");

  // The log: taken by the program, silenced, then back on standard error.
  std::vector<std::string> lines;
  // The handler keeps a pointer to lines, which has to stay alive until another handler is set.
  SetLogHandler(&keepLines, &lines);
  std::shared_ptr<BitmapImageRep> small = BitmapImageRep::makeRGBA8(16, 16, false);
  // il32 takes 32 by 32 pixels, so this 16 by 16 bitmap is refused while keepLines is listening.
  check(small && !built->setEmblemsetElement(fourCC("il32"), *small), "a wrong size refused");
  // A null handler silences the log. The same refusal is then repeated to show that the result
  // does not depend on anyone listening.
  SetLogHandler(nullptr);
  check(!built->setEmblemsetElement(fourCC("il32"), *small), "a wrong size refused quietly");
  SetLogToStandardError();
  check(!Emblemset::emblemsetWithContentsOfFile("missing.icns"), "a missing file gives null");
  // Read straight after the failed open, before another library call could replace the error.
  check(Emblemset::lastError().code > 0 && !Emblemset::lastError().text.empty(),
        "lastError gives the system's reason");
  // Lines can only have arrived between setting keepLines and clearing it, so the refused bitmap
  // must have logged something.
  check(!lines.empty(), "log lines reach the handler");

  return failures == 0 ? 0 : 1;
}
