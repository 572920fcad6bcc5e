// Icon services: icon references to resolved icons, and the ways to get one.
//
// An icon reference is counted: every reference handed out by GetIconRef or
// GetIconRefFromFileInfo holds one count, AcquireIconRef adds one and
// ReleaseIconRef gives one up; the icon goes when the last is given up. It is
// either finished icns data (an .icns file, a custom icon) or the files of a
// themed icon (PNG at fixed sizes, SVG), made into icns data only when asked
// for. Not for use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FSRef.h"
#include "platform/files/ResourceManager.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

struct IconRefRecord;
using IconRef = IconRefRecord*;

using IconSelectorValue = std::uint32_t;
using IconServicesUsageFlags = std::uint32_t;

inline constexpr IconSelectorValue kSelectorAllAvailableData = 0xFFFFFFFF;
// The system disk and the creator of the system's own icons, for GetIconRef.
inline constexpr std::int16_t kOnSystemDisk = -32768;
inline constexpr OSType kSystemIconsCreator = fourCC("macs");

// Limits on what icon services read.
inline constexpr std::size_t kMaxIcnsFileBytes = std::size_t(64) << 20;

// The contents of the icns file `ref` as a new handle in `*icns`, when they
// are whole icns data (any element types, as real files hold them) of at
// most kMaxIcnsFileBytes. noErr; fnfErr when the file is gone or is a folder;
// ioErr when it cannot be read; noIconDataAvailableErr (-2582) for anything
// that is not icns data, an empty file included; memFullErr. `*icns` is
// changed only on success.
OSStatus ReadIconFromFSRef(const FSRef& ref, Handle* icns);

// The icon that the file or folder `ref` shows, in this order: the custom
// icon a Mac shows (the item's "has custom icon" flag and its 'icns' -16455
// resource, for a folder that of its folder icon file), the custom icon a
// Linux desktop shows (GIO's metadata::custom-icon; a folder's .directory
// Icon=), the themed icon of its content type. The name, catalog information
// and usage flags are not looked at (the reference names the item); `label`
// gets 0. noErr with a new reference in `*iconRef`; fnfErr when the item is
// gone; noSuchIconErr when nothing gives an icon; paramErr for null outputs.
OSStatus GetIconRefFromFileInfo(const FSRef* ref, UniCharCount fileNameLength,
                                const UniChar* fileName, FSCatalogInfoBitmap whichInfo,
                                const FSCatalogInfo* catalogInfo, IconServicesUsageFlags usageFlags,
                                IconRef* iconRef, std::int16_t* label);

// The system icon `iconType` of creator 'macs' on the system disk: the Mac's
// system icon types mapped to the freedesktop Icon Naming names, found in
// the icon theme. noErr with a new reference;
// noSuchIconErr for another disk or creator, a type without a mapping, or a
// name the theme does not have; paramErr for a null output.
OSErr GetIconRef(std::int16_t vRefNum, OSType creator, OSType iconType, IconRef* iconRef);

// A system icon type that GetIconRef knows, with the theme icon it is looked
// up as first.
struct SystemIconType {
  OSType type;
  const char* themeName;
};
// Every one, in the order of the table (folders, documents, disks, places,
// alerts, ...).
std::vector<SystemIconType> KnownSystemIconTypes();

// Icns data for the icon: a new handle in `*icns`. Finished icns data comes
// back as it is; a themed icon is built by the installed themed-icon builder.
// noErr; invalidIconRefErr for a null reference; noIconDataAvailableErr when
// the icon cannot be made into icns data (or no builder is installed);
// memFullErr. `whichIcons` is accepted for the familiar call form: all the
// data there is is always given. `*icns` is changed only on success.
OSErr IconRefToEmblemset(IconRef iconRef, IconSelectorValue whichIcons, Handle* icns);

// One more count on the reference. invalidIconRefErr for null.
OSErr AcquireIconRef(IconRef iconRef);
// Gives up one count; the icon is freed with the last. invalidIconRefErr for
// null.
OSErr ReleaseIconRef(IconRef iconRef);

// How many icon references are alive in the process: for tests that check
// that every reference handed out is given up.
std::size_t LiveIconRefCount();

// ---- Themed icons made into icns data.

// One file of a themed icon. `pixelSize` is the side the theme drew it for
// (0 when unknown); a scalable file (SVG) may be drawn at any side from
// `minSize` to `maxSize`.
struct ThemeIconFile {
  std::string path;
  int pixelSize = 0;
  bool scalable = false;
  int minSize = 0;
  int maxSize = 0;
};

// Makes icns data from the files of one themed icon. Installed from above
// (the icon-set layer), since building elements from images is its work.
using ThemedIconBuilder = OSErr (*)(std::span<const ThemeIconFile> files, Handle* icns);
void SetThemedIconBuilder(ThemedIconBuilder builder);

}  // namespace glyphmint
