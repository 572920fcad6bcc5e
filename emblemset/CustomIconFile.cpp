// A custom Finder icon on a file: the icns data as resource 'icns' -16455
// in the file's resource fork (with, on request, single elements for older
// readers), the "has custom icon" Finder flag, the modification date kept.

#include <optional>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "emblemset/FSRefFromPath.h"
#include "platform/core/LastError.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileManager.h"
#include "platform/files/FolderLock.h"
#include "platform/files/Notification.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceManager.h"
#include "platform/files/UnicodeNames.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

using namespace customicon;

// The resource steps that a file and a folder icon file share: a copy of
// the icns data replaces the custom-icon resource, compatibility resources
// follow on request, and the fork is closed on every path.
bool Emblemset::storeCustomIconResources(const FSRef& fileRef, bool withCompatibility) {
  const ResFileRefNum refNum = FSOpenResFile(fileRef, fsRdWrPerm);
  if (refNum == kResFileNotOpened) return false;

  Handle copy;
  if (HandToHand(hEmblemset, copy) != noErr) {
    CloseResFile(refNum);
    return false;
  }
  if (const Handle* old = GetResource(kIcnsResourceType, kCustomIconID)) RemoveResource(old);
  AddResource(std::move(copy), kIcnsResourceType, kCustomIconID, "");
  if (ResError() != noErr) {
    CloseResFile(refNum);
    return false;
  }
  if (withCompatibility) {
    for (const ElementTypeInfo& info : ElementTypes()) {
      if (IsCompatibilityElement(info)) addResourceType(*this, info.type, kCustomIconID);
    }
  }
  CloseResFile(refNum);
  return ResError() == noErr;
}

bool Emblemset::setAsCustomIconForFile(const std::string& path) {
  return setAsCustomIconForFile(path, false);
}

bool Emblemset::setAsCustomIconForFile(const std::string& path, bool withCompatibility) {
  ClearLastError();
  // Hold the date so that it can be put back once the Finder flags are written.
  const std::optional<timespec> modificationDate = GetModificationDate(path);

  // The folder that holds the file; a bare name gives the current folder.
  const std::string folderPart = DeletingLastPathComponent(path);
  const std::string parentPath = IsAbsolutePath(path)
                                     ? folderPart
                                     : AppendingPathComponent(CurrentDirectoryPath(), folderPart);
  FSRef parentRef;
  if (!getFSRef(parentPath, &parentRef, false)) return false;

  // A name the resource calls cannot take fails here, before anything is made.
  const std::u16string name = UTF16FromFileName(LastPathComponent(path));
  if (name.size() > kMaxNameUnits) return false;

  // No other writer works in the folder until the file and its sidecar are
  // a pair again.
  FolderLock writers(path);

  // The fork and the Finder flags live in one sidecar: read once, written
  // once at the end, and not at all when a step fails (so a first run that
  // fails leaves no blank sidecar behind).
  AppleDoubleBatch sidecarWork;

  FSRef fileRef;
  FSCreateResFile(parentRef, UniCharCount(name.size()), name.data(), kFSCatInfoNone, nullptr,
                  &fileRef);
  const OSErr createError = ResError();
  if (createError == dupFNErr) {
    // The file is there already; work on it.
    if (!getFSRef(path, &fileRef, false)) return false;
  } else if (createError != noErr) {
    return false;
  }

  if (!storeCustomIconResources(fileRef, withCompatibility)) return false;

  FSCatalogInfo info;
  if (FSGetCatalogInfo(fileRef, kFSCatInfoFinderInfo, &info) != noErr) return false;
  info.setFinderFlags(FlagsWithCustomIcon(info.finderFlags()));
  if (FSSetCatalogInfo(fileRef, kFSCatInfoFinderInfo, info) != noErr) return false;
  if (sidecarWork.commit() != noErr) return false;

  // The sidecar is another file, so the date has not moved; it is put back
  // all the same, and its result does not count.
  if (modificationDate) SetModificationDate(path, *modificationDate);

  return FNNotify(parentRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

bool addResourceType(const Emblemset& set, OSType elementType, std::int32_t asResID) {
  if (CurResFile() == kResFileNotOpened) return false;
  Handle element = NewHandle(0);
  if (!element) return false;
  const OSErr err = GetEmblemsetData(set.emblemsetData(), elementType, element);
  if (err != noErr || GetHandleSize(element) == 0) {
    DisposeHandle(element);
    return false;
  }
  // Only the low 16 bits make the resource ID.
  AddResource(std::move(element), elementType, ResID(std::uint16_t(asResID & 0xFFFF)), "");
  return ResError() == noErr;
}

}  // namespace glyphmint
