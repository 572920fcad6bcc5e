// A custom Finder icon on a folder: the icns data goes into the resource
// fork of the invisible folder icon file inside the folder ("Icon\r", or
// "Icon" + U+F00D where a Mac maps that name), and the folder's own Finder
// flags say that it has a custom icon.

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileManager.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceManager.h"

namespace glyphmint {

using namespace customicon;

namespace {

// Finder information of a folder icon file: type 'icon', creator 'MACS',
// invisible, at 0,0.
FSCatalogInfo DefaultFolderIconFileInfo() {
  FileInfo info;
  info.fileType = fourCC("icon");
  info.fileCreator = fourCC("MACS");
  info.finderFlags = kIsInvisible;
  FSCatalogInfo catalog;
  catalog.finderInfo = info.bytes();
  return catalog;
}

bool IsAllZero(const std::array<std::uint8_t, 16>& bytes) {
  for (std::uint8_t b : bytes) {
    if (b) return false;
  }
  return true;
}

}  // namespace

bool Emblemset::setAsCustomIconForDirectory(const std::string& path) {
  return setAsCustomIconForDirectory(path, false);
}

bool Emblemset::setAsCustomIconForDirectory(const std::string& path, bool withCompatibility) {
  return setAsCustomIconForDirectory(path, withCompatibility, FolderIconFileNaming::automatic);
}

bool Emblemset::setAsCustomIconForDirectory(const std::string& path, bool withCompatibility,
                                            FolderIconFileNaming naming) {
  ClearLastError();
  // The folder's own Finder information is stored under its name; one that
  // the catalog calls cannot take fails before anything is touched.
  if (!LastComponentFits(path)) return false;

  bool isDirectory = false;
  if (!FileExistsAtPath(path, &isDirectory) || !isDirectory) return false;
  FSRef folderRef;
  if (!getFSRef(path, &folderRef, false)) return false;
  // The folder's own sidecar is in its parent, its icon file inside it: both
  // folders wait for their other writers, the parent first.
  FolderLock parentWriters(folderRef.path);
  FolderLock folderWriters = FolderLock::onFolder(folderRef.path);

  // Old folder icon files go, under either name, with every resource they
  // held: a folder never ends up with two, which a Mac would show as a stray
  // visible file beside the one it reads.
  for (const std::string& old : ExistingFolderIconFiles(path)) {
    if (!RemoveFileAtPath(old)) return false;
  }
  const std::string_view iconName = FolderIconFileNameFor(path, naming);
  const std::u16string iconUnits = UTF16FromFileName(iconName);
  const std::string iconPath = AppendingPathComponent(path, iconName);

  FSRef iconRef;
  if (!getFSRef(iconPath, &iconRef, true)) return false;

  FSCatalogInfo info;
  const OSErr infoError = FSGetCatalogInfo(iconRef, kFSCatInfoFinderInfo, &info);
  if (infoError == fnfErr) {
    info = DefaultFolderIconFileInfo();
  } else if (infoError != noErr) {
    return false;
  } else if (IsAllZero(info.finderInfo)) {
    // The file was only just made and has no Finder information yet; without
    // these defaults the Finder would show it as a stray visible file.
    info = DefaultFolderIconFileInfo();
  }

  FSCreateResFile(folderRef, UniCharCount(iconUnits.size()), iconUnits.data(), kFSCatInfoFinderInfo,
                  &info, &iconRef);
  const OSErr createError = ResError();
  if (createError != noErr && createError != dupFNErr) return false;

  if (!storeCustomIconResources(iconRef, withCompatibility)) return false;

  if (FSGetCatalogInfo(folderRef, kFSCatInfoFinderInfo, &info) != noErr) return false;
  info.setFinderFlags(FlagsWithCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(folderRef, kFSCatInfoFinderInfo, info) != noErr) return false;

  // The folder itself changed, not the one that holds it.
  return FNNotify(folderRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
