// The icon that a file or folder shows: the custom icon a Mac shows, the
// custom icon a Linux desktop shows, or the themed icon of its type.
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceFork.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/iconservices/GioLibrary.h"
#include "platform/iconservices/IconFileReading.h"
#include "platform/iconservices/IconRefRecord.h"
#include "platform/iconservices/IconTheme.h"
#include "platform/iconservices/KeyFile.h"

namespace glyphmint {

namespace {

// The icon a file of no known type shows.
constexpr char kGenericFileIconName[] = "application-x-generic";
constexpr char kFolderIconName[] = "folder";

// The custom-icon resource ('icns' -16455) in the resource fork that the
// sidecar of `itemPath` holds, when it is whole icns data.
Handle customIconResourceOf(const std::string& itemPath) {
  std::optional<AppleDoubleFile> sidecar;
  if (ReadAppleDouble(AppleDoublePathFor(itemPath), &sidecar) != noErr || !sidecar) return {};
  ResourceForkContents fork;
  if (ParseResourceFork(sidecar->resourceFork(), &fork) != ResourceForkStatus::kOk) return {};
  const ResourceEntry* icon = fork.find(kIcnsResourceType, kCustomIconResource);
  if (!icon || !HoldsIcnsData(icon->data)) return {};
  Handle copy;
  if (HandToHand(icon->data, copy) != noErr) return {};
  return copy;
}

// The custom icon a Mac shows for the item: only while its Finder flags say
// that it has one.
IconRef macCustomIcon(const FSRef& ref) {
  FSCatalogInfo info;
  if (FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info) != noErr) return nullptr;
  if (!(info.finderFlags() & kHasCustomIcon)) return nullptr;
  // A folder's icon is in the fork of the invisible folder icon file inside
  // it, under the name that the folder's volume gives it.
  const std::string holder = ref.isDirectory ? FindFolderIconFile(ref.path) : ref.path;
  if (holder.empty()) return nullptr;
  Handle icns = customIconResourceOf(holder);
  return icns ? NewIcnsIconRef(std::move(icns)) : nullptr;
}

// A picture file chosen as an item's icon: icns data as it is, any other
// picture as the one file of a themed icon.
IconRef pictureFileIcon(const std::string& path) {
  Handle contents;
  if (ReadWholeFile(path, kMaxIcnsFileBytes, &contents) != noErr) return nullptr;
  if (HoldsIcnsData(contents)) return NewIcnsIconRef(std::move(contents));
  ThemeIconFile file;
  file.path = path;
  return NewThemedIconRef({file});
}

IconRef themedIcon(const std::vector<std::string>& names) {
  std::vector<ThemeIconFile> files = LookUpThemedIcon(names);
  return files.empty() ? nullptr : NewThemedIconRef(std::move(files));
}

// "Icon=" of a folder's .directory, as KDE keeps it: a picture's absolute
// path or a themed icon name.
IconRef kdeFolderIcon(const FSRef& ref) {
  std::optional<KeyFile> entry = KeyFile::read(AppendingPathComponent(ref.path, ".directory"));
  const std::string* icon = entry ? entry->value("Desktop Entry", "Icon") : nullptr;
  if (!icon || icon->empty()) return nullptr;
  if (IsAbsolutePath(*icon)) return pictureFileIcon(*icon);
  return themedIcon({*icon});
}

IconRef desktopCustomIcon(const FSRef& ref) {
  if (std::optional<gio::DesktopCustomIcon> custom = gio::CustomIconOf(ref.path)) {
    IconRef icon = custom->filePath.empty() ? themedIcon({custom->iconName})
                                            : pictureFileIcon(custom->filePath);
    if (icon) return icon;
  }
  return ref.isDirectory ? kdeFolderIcon(ref) : nullptr;
}

IconRef typeIcon(const FSRef& ref) {
  if (ref.isDirectory) return themedIcon({kFolderIconName});
  std::vector<std::string> names = gio::ContentTypeIconNames(ref.path);
  names.emplace_back(kGenericFileIconName);
  return themedIcon(names);
}

}  // namespace

OSStatus GetIconRefFromFileInfo(const FSRef* ref, UniCharCount /*fileNameLength*/,
                                const UniChar* /*fileName*/, FSCatalogInfoBitmap /*whichInfo*/,
                                const FSCatalogInfo* /*catalogInfo*/,
                                IconServicesUsageFlags /*usageFlags*/, IconRef* iconRef,
                                std::int16_t* label) try {
  if (!ref || !iconRef) return paramErr;
  if (label) *label = 0;
  if (OSErr err = FSRefValidate(*ref); err != noErr) return err;

  IconRef icon = macCustomIcon(*ref);
  if (!icon) icon = desktopCustomIcon(*ref);
  if (!icon) icon = typeIcon(*ref);
  if (!icon) return noSuchIconErr;
  *iconRef = icon;
  return noErr;
} catch (const std::bad_alloc&) {
  return memFullErr;
}

}  // namespace glyphmint
