// Taking a file's custom icon away: the 'icns' -16455 resource goes, the
// compatibility elements stay, and the Finder flags no longer claim an icon.

#include "emblemset/CarbonFSRefCreation.h"
#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/Notification.h"
#include "platform/files/ResourceManager.h"

namespace glyphmint {

using namespace customicon;

bool Emblemset::removeCustomIconFromFile(const std::string& path) {
  if (!lastComponentFits(path)) return false;

  FSRef fileRef;
  if (!getFSRef(path, &fileRef, false)) return false;

  const ResFileRefNum refNum = FSOpenResFile(fileRef, fsRdWrPerm);
  if (refNum == kResFileNotOpened) return false;
  if (const Handle* icon = GetResource(kIcnsResourceType, kCustomIconID)) RemoveResource(icon);
  CloseResFile(refNum);
  if (ResError() != noErr) return false;

  FSCatalogInfo info;
  FSRef parentRef;
  if (FSGetCatalogInfo(fileRef, kFSCatInfoFinderInfo, &info, &parentRef) != noErr) return false;
  info.setFinderFlags(flagsWithoutCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(fileRef, kFSCatInfoFinderInfo, info) != noErr) return false;

  return FNNotify(parentRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
