// Taking a folder's custom icon away: its folder icon file goes (under
// either name, with its sidecar), and the folder's Finder flags no longer
// claim an icon. The rest of the folder's own sidecar is kept as it is. All
// of it happens as one change: a failure leaves every file as it was.

#include <sys/stat.h>

#include <cerrno>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileGroupUpdate.h"
#include "platform/files/FileManager.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"
#include "platform/files/PathUtilities.h"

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

  FileGroupUpdate change;
  std::vector<std::string> sidecars;
  for (std::string_view name : {kNativeFolderIconFileName, kMappedFolderIconFileName}) {
    const std::string iconFile = AppendingPathComponent(folder, name);
    struct stat status;
    if (lstat(iconFile.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return false;
    // A sidecar left without its icon file still carries the icon's
    // resources, and goes too.
    sidecars.push_back(AppleDoublePathFor(iconFile));
    if (change.remove(iconFile) != noErr || change.remove(sidecars.back()) != noErr) return false;
  }
  // A folder sidecar that cannot be read stops the removal here, with
  // nothing changed.
  std::string folderSidecar;
  if (!AddFolderFlagsChange(folder, FlagsWithoutCustomIcon, &change, &folderSidecar)) return false;
  sidecars.push_back(folderSidecar);

  const OSErr committed = change.commit();
  for (const std::string& sidecar : sidecars) ForgetBatchedAppleDouble(sidecar);
  if (committed != noErr) return false;
  return FNNotify(folderRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
