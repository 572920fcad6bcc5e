// Whether a file or folder has a custom icon that a Mac would show: its
// Finder flags say so and the icon is there (for a file, 'icns' -16455 in
// its fork; for a folder, the same in its folder icon file).
#include <sys/stat.h>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/ResourceManager.h"

namespace glyphmint {

using namespace customicon;

namespace {

// True when the fork of `path` holds a non-empty custom-icon resource. The
// fork is opened to read only and closed again; nothing is created.
bool ForkHoldsCustomIcon(const std::string& path) {
  FSRef ref;
  if (!getFSRef(path, &ref, false)) return false;
  const ResFileRefNum previous = CurResFile();
  const ResFileRefNum refNum = FSOpenResFile(ref, fsRdPerm);
  if (refNum == kResFileNotOpened) return false;
  const Handle* icon = GetResource(kIcnsResourceType, kCustomIconID);
  const bool present = icon != nullptr && icon->size() > 0;
  CloseResFile(refNum);
  if (previous != kResFileNotOpened) UseResFile(previous);
  return present;
}

}  // namespace

bool Emblemset::hasCustomIcon(const std::string& path) {
  if (!LastComponentFits(path)) return false;
  // Read while no writer works there, so that the flags and the icon are
  // those of one state.
  FolderLock readers(path);
  FSRef ref;
  if (!getFSRef(path, &ref, false)) return false;
  FSCatalogInfo info;
  if (FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info, nullptr) != noErr) return false;
  if ((info.finderFlags() & kHasCustomIcon) == 0) return false;

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode)) return ForkHoldsCustomIcon(path);
  FolderLock folderReaders = FolderLock::onFolder(path);
  const std::string iconFile = FindFolderIconFile(path);
  return !iconFile.empty() && ForkHoldsCustomIcon(iconFile);
}

}  // namespace glyphmint
