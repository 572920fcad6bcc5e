// Taking a file's custom icon away: the 'icns' -16455 resource goes, the
// compatibility elements stay, and the Finder flags no longer claim an icon.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/core/LastError.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"
#include "platform/files/ResourceManager.h"

namespace glyphmint {

using namespace customicon;

bool Emblemset::removeCustomIconFromFile(const std::string& path) {
  ClearLastError();
  if (!LastComponentFits(path)) return false;

  FSRef fileRef;
  if (!getFSRef(path, &fileRef, false)) return false;

  // Fork and flags are one sidecar, written once, while no other writer
  // works in the folder.
  FolderLock writers(path);
  AppleDoubleBatch sidecarWork;
  const ResFileRefNum refNum = FSOpenResFile(fileRef, fsRdWrPerm);
  if (refNum != kResFileNotOpened) {
    if (const Handle* icon = GetResource(kIcnsResourceType, kCustomIconID)) RemoveResource(icon);
    CloseResFile(refNum);
    if (ResError() != noErr) return false;
  } else if (ResError() != eofErr) {
    // A sidecar that cannot be read (or a folder) stays as it is.
    return false;
  }
  // Without a fork there is no icon to take away, but a custom-icon flag
  // left without one is cleared all the same: removing twice, or from a
  // file that never had an icon, succeeds.

  FSCatalogInfo info;
  FSRef parentRef;
  if (FSGetCatalogInfo(fileRef, kFSCatInfoFinderInfo, &info, &parentRef) != noErr) return false;
  info.setFinderFlags(FlagsWithoutCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(fileRef, kFSCatInfoFinderInfo, info) != noErr) return false;
  if (sidecarWork.commit() != noErr) return false;
  // A sidecar left holding nothing but its emptied entries goes too, as it
  // was before the icon came; one with anything else in it stays. Not
  // within a caller's batch, which may still hold changes of its own.
  if (AppleDoubleBatchLevel() == 1) RemoveEmptiedAppleDouble(AppleDoublePathFor(fileRef.path));

  return FNNotify(parentRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

namespace customicon {

bool DropCustomIconShowingOtherPicture(const std::string& path,
                                       std::span<const std::uint8_t> picture) {
  FSRef fileRef;
  {
    const KeepLastError nothingToDrop;  // no file there is no failure
    if (FSPathMakeRef(path, &fileRef) != noErr || fileRef.isDirectory) return true;
  }

  AppleDoubleBatch sidecarWork;
  const ResFileRefNum refNum = FSOpenResFile(fileRef, fsRdWrPerm);
  if (refNum == kResFileNotOpened) {
    // A sidecar this process may not read (another user's, mode 600) may
    // show another picture: it goes, where the folder lets it, before the
    // new file takes the name; where it cannot go, the old file stays.
    // No fork, or a damaged one that no reader takes, leaves no icon.
    const int cause = GetLastError().code;
    if (ResError() != ioErr || (cause != EACCES && cause != EPERM)) return true;
    const std::string sidecar = AppleDoublePathFor(fileRef.path);
    ForgetBatchedAppleDouble(sidecar);
    if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
      SetLastSystemError(errno);
      AddLastErrorContext("the old sidecar '" + sidecar + "' can be neither read nor removed");
      return false;
    }
    ClearLastError();
    return true;
  }
  const Handle* icon = GetResource(kIcnsResourceType, kCustomIconID);
  const bool showsOtherPicture =
      icon && !std::ranges::equal(std::span<const std::uint8_t>(icon->bytes()), picture);
  if (showsOtherPicture) RemoveResource(icon);
  CloseResFile(refNum);
  if (!showsOtherPicture) return true;
  if (ResError() != noErr) return false;

  FSCatalogInfo info;
  if (FSGetCatalogInfo(fileRef, kFSCatInfoFinderInfo, &info) != noErr) return false;
  info.setFinderFlags(FlagsWithoutCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(fileRef, kFSCatInfoFinderInfo, info) != noErr) return false;
  return sidecarWork.commit() == noErr;
}

}  // namespace customicon

}  // namespace glyphmint
