// Emblemset: an icon set that owns one block of Apple icns data, and every
// operation on it: building from an image, element setting, writing, and
// custom icons on files and folders, and exchange through the clipboard.
//
// Threads and processes: the library keeps no state that one operation
// leaves for another, so any number of threads may run operations at once,
// each object used by one thread at a time (or only read, through its const
// members, by several). Each thread has its own open resource forks, sidecar
// copies and drawing focus. Operations on files and folders take an advisory
// lock on the folder whose entries they change (for a folder's own custom
// icon, its parent and then the folder), so that operations on the same file
// or folder, from threads of one program or from other programs, take turns
// and each leaves a file and its sidecar a pair; operations in different
// folders go on side by side. Clipboard operations take turns within the
// process. Across fork, only the forking thread goes on in the child, without
// the folder locks of operations that other threads were running: those
// operations go on in the parent alone, and the child may call the library
// at once (waiting, like any other program, for those folders).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/PublicTypes.h"
#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/Image.h"
#include "platform/log/LogOutput.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

struct FSRef;

class Emblemset {
 public:
  // Disposes of the icns handle.
  GLYPHMINT_API ~Emblemset();
  Emblemset(const Emblemset&) = delete;
  Emblemset& operator=(const Emblemset&) = delete;

  // ---- Why the last operation on this thread failed: the system's reason
  // for the call that failed (its errno value and strerror text), or a
  // decoder's (a FailureCode and a text with its figures), perhaps with
  // context in front. Results stay as documented below; this only says why.
  // Each operation that can fail starts with an empty record; one that fails
  // without a known cause leaves it empty.
  [[nodiscard]] GLYPHMINT_API static const LastError& lastError() noexcept;

  // ---- Convenience constructors: a new initialised icon set, or null (also
  // when memory for the object cannot be had; they never throw).
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemset();
  // Takes ownership of `handle` only on success; on failure it stays the
  // caller's, untouched. A temporary (`NewHandle(0)`, an empty set) can be
  // passed; a null handle is refused.
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithEmblemsetHandle(
      Handle&& handle);
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithThumbnailsOfImage(
      const Image& image);
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithThumbnailsOfImage(
      const Image& image, unsigned usingImageInterpolation);
  // The full set and, with `withHighResolution`, the high-resolution elements
  // (each drawn from `image`) and a table of contents, all made in one run:
  // what addHighResolutionElementsOfImage adds to the full set, sooner. Null
  // when any element cannot be made.
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithThumbnailsOfImage(
      const Image& image, unsigned usingImageInterpolation, bool withHighResolution);
  // From existing icons: the contents of an icns file, the icon that a file
  // or folder shows, one of the system's icons named by its type.
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithContentsOfFile(
      const std::string& path);
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithIconOfFile(
      const std::string& path);
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithSystemIcon(
      OSType iconType);

  // ---- Element setting and writing.
  // Converts `bitmap` to the raw form of `elementType`, one of the twelve
  // elements of a full set, and stores the result. False for any other type
  // (silently), and when conversion or storing fails (logged).
  [[nodiscard]] GLYPHMINT_API bool setEmblemsetElement(OSType elementType,
                                                       const BitmapImageRep& bitmap);
  // Writes the icns data to `path` byte for byte. The file is written in
  // full before it takes the name, so a failed write leaves whatever was
  // there intact; a replaced file keeps its owner, permissions (without
  // set-ID bits) and extended attributes. A custom icon of the replaced file
  // that shows another picture is taken off first, keeping the rest of its
  // sidecar. False when any step fails.
  [[nodiscard]] GLYPHMINT_API bool writeToFile(const std::string& path) const;

  // ---- Custom icons on files and folders.
  [[nodiscard]] GLYPHMINT_API bool setAsCustomIconForFile(const std::string& path);
  [[nodiscard]] GLYPHMINT_API bool setAsCustomIconForFile(const std::string& path,
                                                          bool withCompatibility);
  [[nodiscard]] GLYPHMINT_API bool setAsCustomIconForDirectory(const std::string& path);
  [[nodiscard]] GLYPHMINT_API bool setAsCustomIconForDirectory(const std::string& path,
                                                               bool withCompatibility);
  // `naming` chooses the folder icon file's name; automatic takes it from the
  // folder's file system. Give mapped for a folder on a Linux file system
  // that a Samba share in its default settings will serve to Macs.
  [[nodiscard]] GLYPHMINT_API bool setAsCustomIconForDirectory(const std::string& path,
                                                               bool withCompatibility,
                                                               FolderIconFileNaming naming);
  // Takes the custom-icon resource out of a file's fork and clears its
  // custom-icon flags; false for a folder.
  [[nodiscard]] GLYPHMINT_API static bool removeCustomIconFromFile(const std::string& path);
  // Takes a folder's custom icon away: removes its folder icon file (either
  // name, with its sidecar) and clears the folder's custom-icon flags, keeping
  // the rest of the folder's sidecar. True for a folder that had no icon.
  [[nodiscard]] GLYPHMINT_API static bool removeCustomIconFromDirectory(const std::string& path);

  // ---- Elements and the whole set as images. Nothing is logged.
  // One 32-bit colour element ('ic09', 'ic08', 'it32', 'ih32', 'il32',
  // 'is32', and 'icp5' and 'icp4' whether PNG or packed RGB) as a new
  // side × side bitmap: 8 bits a sample in the memory order alpha, red,
  // green, blue, colour not premultiplied, rows without gaps. The alpha of
  // each pixel is its alpha byte OR the byte of the element's 8-bit mask;
  // without a mask the bitmap is fully opaque (PNG elements keep their own
  // alpha). Null for any other type, an element the set does not hold or
  // cannot decode, data of the wrong length, or no memory.
  [[nodiscard]] GLYPHMINT_API std::shared_ptr<BitmapImageRep>
  bitmapImageRepWithAlphaForEmblemsetElement(OSType elementType) const;
  // The whole set as a new image, read by the image loader: one
  // representation for each element it reads. Null when it reads none.
  [[nodiscard]] GLYPHMINT_API std::unique_ptr<Image> imageWithAllReps() const;

  // True when the file or folder has a custom icon that a Mac would show: the
  // custom-icon flag is set and the icon is there (in the file's fork, or in
  // the folder's folder icon file). Nothing is created or changed.
  [[nodiscard]] GLYPHMINT_API static bool hasCustomIcon(const std::string& path);

  // ---- The elements of current macOS and the designer's .iconset folders.
  // The double-density PNG elements, largest first: ic10 (1024 pixels), ic14
  // (512), ic13 (256), ic12 (64), ic11 (32).
  [[nodiscard]] GLYPHMINT_API static std::span<const OSType> highResolutionElementTypes() noexcept;
  // Draws `image` fitted and centred into a square of the element's pixel
  // size and stores it as `elementType`, one of highResolutionElementTypes().
  [[nodiscard]] GLYPHMINT_API bool setHighResolutionElement(OSType elementType, const Image& image,
                                                            unsigned usingImageInterpolation);
  // Adds every high-resolution element, each drawn from `image` at its own
  // size, then a table of contents. False when any step fails (what was
  // stored stays).
  [[nodiscard]] GLYPHMINT_API bool addHighResolutionElementsOfImage(
      const Image& image, unsigned usingImageInterpolation);
  // Draws `image` fitted and centred into a square of the element's pixel
  // size and stores it as `elementType`: one of the twelve elements of a full
  // set (converted as setEmblemsetElement converts) or one of
  // highResolutionElementTypes(). False for any other type and when drawing
  // or storing fails; the set is then unchanged.
  [[nodiscard]] GLYPHMINT_API bool setEmblemsetElementFromImage(OSType elementType,
                                                                const Image& image,
                                                                unsigned usingImageInterpolation);
  // Takes the element `elementType` out, keeping a table of contents true.
  // False when the set holds no such element or memory cannot be had; the
  // set is then unchanged.
  [[nodiscard]] GLYPHMINT_API bool removeEmblemsetElement(OSType elementType);
  // Puts a table of contents ('TOC ') first, as current files have; storing
  // elements afterwards keeps it true.
  [[nodiscard]] GLYPHMINT_API bool addTableOfContents();
  // A full set from an .iconset folder (icon_16x16.png, icon_16x16@2x.png,
  // ... icon_512x512@2x.png): each element from the file drawn for its size,
  // the others from the largest picture there (the classic sides through its
  // 512 rendition); with `withHighResolution`
  // also the high-resolution elements and a table of contents. Null when the
  // folder holds none of those files, or one of them cannot be read.
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithIconsetFolder(
      const std::string& path, bool withHighResolution);

  // ---- ScrapAdditions: the whole icns data as the clipboard's icns flavour.
  // True when the current clipboard lists an icns flavour.
  [[nodiscard]] GLYPHMINT_API static bool canInitWithScrap();
  // A new icon set made by initWithScrap, or null.
  [[nodiscard]] GLYPHMINT_API static std::unique_ptr<Emblemset> emblemsetWithScrap();
  // Empties the clipboard and puts the icns data on it as its one icns
  // flavour. False when the clipboard could not take it.
  [[nodiscard]] GLYPHMINT_API bool putOnScrap() const;

  // The icns data this icon set owns; never null.
  const Handle& emblemsetData() const { return hEmblemset; }

 private:
  friend class EmblemsetDataAccess;  // thumbnail building stores elements it encoded elsewhere

  // A fresh object holds no icns data until an initialiser has run on it, so
  // only the constructors above make one.
  Emblemset() = default;
  // A new icon set that `initialiser` made whole, or null.
  template <typename... Parameters, typename... Arguments>
  static std::unique_ptr<Emblemset> made(bool (Emblemset::*initialiser)(Parameters...),
                                         Arguments&&... arguments);

  // ---- Initialisers, run once on a fresh object by the constructors above:
  // true on success; after a false the object is discarded.
  // An empty icon set (a handle of zero bytes).
  bool init();
  // Takes ownership of `handle` (neither copied nor examined) when init
  // succeeds; otherwise, and for a null handle, leaves it with the caller,
  // untouched.
  bool initWithEmblemsetHandle(Handle&& handle);
  // A full set of twelve elements from one image, with high-quality
  // interpolation.
  bool initWithThumbnailsOfImage(const Image& image);
  bool initWithThumbnailsOfImage(const Image& image, unsigned usingImageInterpolation);
  // The icns data of the icns file at `path`, byte for byte. Nothing is ever
  // created at the path; nothing is logged.
  bool initWithContentsOfFile(const std::string& path);
  // The icon that the file or folder at `path` shows: its custom icon (as a
  // Mac or the Linux desktop shows it), else the themed icon of its type.
  bool initWithIconOfFile(const std::string& path);
  // The system icon of type `iconType` ('fldr', 'trsh', 'caut', ...) as the
  // icon theme draws it; false for a type without one.
  bool initWithSystemIcon(OSType iconType);

  // Takes the clipboard's icns flavour, unexamined, as the icns data: empty
  // data when the clipboard has none. False only when no handle of the
  // flavour's size can be had.
  bool initWithScrap();
  bool storeCustomIconResources(const FSRef& fileRef, bool withCompatibility);

  Handle hEmblemset;
};

}  // namespace glyphmint
