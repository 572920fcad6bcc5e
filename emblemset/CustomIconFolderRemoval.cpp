// Taking a folder's custom icon away: its folder icon file goes (under
// either name, with its sidecar), and the folder's Finder flags no longer
// claim an icon. The rest of the folder's own sidecar is kept as it is. All
// of it happens as one change: a failure leaves every file as it was.

#include <sys/stat.h>

#include <cerrno>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/core/LastError.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileGroupUpdate.h"
#include "platform/files/FileManager.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ServerFinderInfo.h"

namespace glyphmint {

using namespace customicon;

bool Emblemset::removeCustomIconFromDirectory(const std::string& path) {
  ClearLastError();
  if (!LastComponentFits(path)) return false;
  bool isDirectory = false;
  if (!FileExistsAtPath(path, &isDirectory) || !isDirectory) return false;
  FSRef folderRef;
  if (!getFSRef(path, &folderRef, false)) return false;
  const std::string& folder = folderRef.path;
  // The folder's own sidecar is in its parent, its icon file inside it: both
  // folders wait for their other writers, the parent first.
  FolderLock parentWriters(folder);
  FolderLock folderWriters = FolderLock::onFolder(folder);

  // The folder's flags change first, so that a run killed among the renames
  // leaves a folder that no longer claims an icon, never one that claims an
  // icon that is gone. A folder sidecar that cannot be read stops the
  // removal here, with nothing changed.
  FileGroupUpdate change;
  std::string sidecars[3];
  if (!AddFolderFlagsChange(folder, FlagsWithoutCustomIcon, &change, &sidecars[2])) {
    return false;
  }
  const std::string_view names[] = {kNativeFolderIconFileName, kMappedFolderIconFileName};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string iconFile = AppendingPathComponent(folder, names[i]);
    struct stat status;
    if (lstat(iconFile.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      SetLastError(EISDIR, "a folder icon file's name is taken by a folder");
      return false;
    }
    // A sidecar left without its icon file still carries the icon's
    // resources, and goes too.
    sidecars[i] = AppleDoublePathFor(iconFile);
    if (change.remove(iconFile) != noErr || change.remove(sidecars[i]) != noErr) return false;
  }
  if (!CommitFolderIconChange(change, {&sidecars[0], &sidecars[1], &sidecars[2]})) {
    return false;
  }
  // The folder's sidecar, left with nothing but its emptied entries, goes
  // as it was before the icon came; one with anything else in it stays.
  if (AppleDoubleBatchLevel() == 0) RemoveEmptiedAppleDouble(AppleDoublePathFor(folder));
  return FNNotify(folderRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
