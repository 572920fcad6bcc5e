// Taking a folder's custom icon away: its folder icon file goes (under
// either name, with its sidecar), and the folder's Finder flags no longer
// claim an icon. The rest of the folder's own sidecar is kept as it is.

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileManager.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"

namespace glyphmint {

using namespace customicon;

bool Emblemset::removeCustomIconFromDirectory(const std::string& path) {
  ClearLastError();
  if (!LastComponentFits(path)) return false;
  bool isDirectory = false;
  if (!FileExistsAtPath(path, &isDirectory) || !isDirectory) return false;
  FSRef folderRef;
  if (!getFSRef(path, &folderRef, false)) return false;
  // The folder's own sidecar is in its parent, its icon file inside it: both
  // folders wait for their other writers, the parent first.
  FolderLock parentWriters(folderRef.path);
  FolderLock folderWriters = FolderLock::onFolder(folderRef.path);

  // The folder's Finder information is read before anything goes, so that a
  // sidecar that cannot be read stops the removal with nothing changed.
  FSCatalogInfo info;
  if (FSGetCatalogInfo(folderRef, kFSCatInfoFinderInfo, &info) != noErr) return false;

  for (const std::string& iconFile : ExistingFolderIconFiles(folderRef.path)) {
    if (!RemoveFileAtPath(iconFile)) return false;
  }
  // A sidecar left without its icon file still carries the icon's resources.
  for (std::string_view name : {kNativeFolderIconFileName, kMappedFolderIconFileName}) {
    if (!RemoveStaleAppleDouble(AppendingPathComponent(folderRef.path, name))) return false;
  }

  info.setFinderFlags(FlagsWithoutCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(folderRef, kFSCatInfoFinderInfo, info) != noErr) return false;
  return FNNotify(folderRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
