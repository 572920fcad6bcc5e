// A custom Finder icon on a folder: the icns data goes into the resource
// fork of the invisible folder icon file inside the folder ("Icon\r", or
// "Icon" + U+F00D where a Mac maps that name), and the folder's own Finder
// flags say that it has a custom icon.
//
// Those are up to five files in two folders: the icon file and its sidecar,
// the icon file of the other name with its sidecar (which goes), and the
// folder's sidecar in its parent. Everything is worked out and written
// before any of them changes, and they change as one (FileGroupUpdate.h):
// a failure leaves the old icon, its file and every sidecar as they were.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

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
#include "platform/files/ResourceFork.h"
#include "platform/files/ServerFinderInfo.h"
#include "platform/icons/EmblemsetData.h"

namespace glyphmint {

using namespace customicon;

namespace {

// Finder information of a folder icon file: type 'icon', creator 'MACS',
// invisible, at 0,0.
AppleDoubleFinderInfo FolderIconFileInfo() {
  FileInfo info;
  info.fileType = fourCC("icon");
  info.fileCreator = fourCC("MACS");
  info.finderFlags = kIsInvisible;
  AppleDoubleFinderInfo bytes{};
  const auto finderInfo = info.bytes();
  std::copy(finderInfo.begin(), finderInfo.end(), bytes.begin());
  return bytes;
}

// Adds `data` as resource `type` -16455 of `fork`.
void AddCustomIconResource(ResourceForkContents& fork, ResType type, Handle data) {
  auto group = std::find_if(fork.types.begin(), fork.types.end(),
                            [&](const ResourceTypeEntry& entry) { return entry.type == type; });
  if (group == fork.types.end()) {
    fork.types.push_back(ResourceTypeEntry{type, {}});
    group = fork.types.end() - 1;
  }
  auto entry = std::make_unique<ResourceEntry>();
  entry->id = kCustomIconID;
  entry->data = std::move(data);
  group->resources.push_back(std::move(entry));
}

// The sidecar of a new folder icon file holding `icns` (and, on request, the
// compatibility elements), in `out`. False when the fork would pass its size
// limit or memory runs out.
bool BuildFolderIconSidecar(const Handle& icns, bool withCompatibility,
                            std::vector<std::uint8_t>* out) {
  try {
    ResourceForkContents fork;
    Handle copy;
    if (HandToHand(icns, copy) != noErr) return false;
    AddCustomIconResource(fork, kIcnsResourceType, std::move(copy));
    if (withCompatibility) {
      for (const ElementTypeInfo& info : ElementTypes()) {
        if (!IsCompatibilityElement(info)) continue;
        Handle element = NewHandle(0);
        if (!element) return false;
        if (GetEmblemsetData(icns, info.type, element) == noErr && GetHandleSize(element) > 0) {
          AddCustomIconResource(fork, info.type, std::move(element));
        }
      }
    }
    std::vector<std::uint8_t> forkBytes;
    if (SerializeResourceFork(fork, &forkBytes) != noErr) {
      SetLastError(kFailureTooLarge, "the icon does not fit a resource fork (at most 16 MiB)");
      return false;
    }
    AppleDoubleUpdate update;
    update.finderInfo = FolderIconFileInfo();
    update.resourceFork = forkBytes;
    return BuildAppleDouble(nullptr, update, out) == noErr;
  } catch (const std::bad_alloc&) {
    SetLastSystemError(ENOMEM);
    return false;
  }
}

// True when nothing at `path` is a folder (or anything else a folder icon
// file cannot be replaced by): nothing there, a file or a symbolic link.
bool ReplaceableName(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    SetLastSystemError(errno);
    return false;
  }
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) return true;
  SetLastError(S_ISDIR(status.st_mode) ? EISDIR : EEXIST,
               "a folder icon file's name is taken by something that is not a file");
  return false;
}

}  // namespace

namespace customicon {

bool AddFolderFlagsChange(const std::string& folderPath, std::uint16_t (*change)(std::uint16_t),
                          FileGroupUpdate* group, std::string* sidecarPath) {
  *sidecarPath = AppleDoublePathFor(folderPath);
  if (sidecarPath->empty()) {
    SetLastError(EINVAL, "the root folder has no place for Finder information");
    return false;
  }
  std::optional<AppleDoubleFile> existing;
  if (ReadAppleDouble(*sidecarPath, &existing) != noErr) {
    if (GetLastError().empty()) {
      SetLastError(kFailureDamaged, "the folder's sidecar cannot be read: " + *sidecarPath);
    }
    return false;
  }
  // What a Mac is served, which a server's own copy may hold instead of the
  // sidecar.
  AppleDoubleFinderInfo info = ServedFinderInfo(folderPath, existing);
  FSCatalogInfo catalog;
  std::copy_n(info.begin(), catalog.finderInfo.size(), catalog.finderInfo.begin());
  catalog.setFinderFlags(change(catalog.finderFlags()));
  std::copy(catalog.finderInfo.begin(), catalog.finderInfo.end(), info.begin());
  // No sidecar is made only to say that there is nothing to say.
  const bool sidecarNeeded =
      existing || !std::all_of(info.begin(), info.end(), [](std::uint8_t b) { return b == 0; });
  if (sidecarNeeded) {
    AppleDoubleUpdate update;
    update.finderInfo = info;
    std::vector<std::uint8_t> bytes;
    if (BuildAppleDouble(existing ? &*existing : nullptr, update, &bytes) != noErr) return false;
    if ((!existing || bytes != existing->bytes) && group->replace(*sidecarPath, bytes) != noErr) {
      return false;
    }
  }
  // The server's copies change right after the sidecar, as steps of the same
  // group: with it or not at all.
  ServerFinderInfoUpdate serverCopies;
  serverCopies.add(folderPath, info);
  return serverCopies.addTo(*group) == noErr;
}

bool CommitFolderIconChange(FileGroupUpdate& group,
                            std::initializer_list<const std::string*> sidecars) {
  const OSErr result = group.commit();
  for (const std::string* sidecar : sidecars) ForgetBatchedAppleDouble(*sidecar);
  return result == noErr;
}

}  // namespace customicon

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
  const std::string& folder = folderRef.path;
  // The folder's own sidecar is in its parent, its icon file inside it: both
  // folders wait for their other writers, the parent first.
  FolderLock parentWriters(folder);
  FolderLock folderWriters = FolderLock::onFolder(folder);

  const std::string_view iconName = FolderIconFileNameFor(folder, naming);
  const std::string otherName(iconName == kNativeFolderIconFileName ? kMappedFolderIconFileName
                                                                    : kNativeFolderIconFileName);
  const std::string iconPath = AppendingPathComponent(folder, iconName);
  const std::string otherPath = AppendingPathComponent(folder, otherName);
  // A folder of either name is never deleted to make room.
  if (!ReplaceableName(iconPath) || !ReplaceableName(otherPath)) return false;

  // The icon file is made afresh, with nothing of an old one's resources or
  // metadata; one of the other name goes, so that a Mac never shows the one
  // it does not read as a stray visible file.
  std::vector<std::uint8_t> iconSidecar;
  if (!BuildFolderIconSidecar(hEmblemset, withCompatibility, &iconSidecar)) return false;
  AtomicWriteOptions fresh;
  fresh.fresh = true;
  FileGroupUpdate change;
  const std::string iconSidecarPath = AppleDoublePathFor(iconPath);
  const std::string otherSidecarPath = AppleDoublePathFor(otherPath);
  // In this order, a run killed among the renames leaves at worst the new
  // icon in place before the folder says it has one: its sidecar comes
  // first (each replacement an exchange where the file system has it), the
  // other name's files next, the folder's flags last.
  if (change.replace(iconSidecarPath, iconSidecar, fresh) != noErr ||
      change.replace(iconPath, {}, fresh) != noErr || change.remove(otherPath) != noErr ||
      change.remove(otherSidecarPath) != noErr) {
    return false;
  }
  std::string folderSidecarPath;
  if (!AddFolderFlagsChange(folder, FlagsWithCustomIcon, &change, &folderSidecarPath) ||
      !CommitFolderIconChange(change, {&iconSidecarPath, &otherSidecarPath, &folderSidecarPath})) {
    return false;
  }

  // The folder itself changed, not the one that holds it.
  return FNNotify(folderRef, kFNDirectoryModifiedMessage, kNilOptions) == noErr;
}

}  // namespace glyphmint
