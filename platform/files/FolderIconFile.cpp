#include "platform/files/FolderIconFile.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/files/FileManager.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/SambaShareNaming.h"

namespace glyphmint {

namespace {

// Both the old ntfs driver and ntfs3 report the volume's own signature.
constexpr std::int64_t kNtfsMagic = 0x5346544E;

// The type that /proc/self/mountinfo gives for the mount of device `device`
// ("" when it is not found). Lines read: "id parent major:minor root point
// options [tags] - type source options".
std::string mountTypeOf(dev_t device) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return "";
}

// True for "fuse.NAME" or "fuseblk.NAME" where NAME is a FUSE driver of an
// NTFS or exFAT volume.
bool IsFatOrNtfsFuseSubtype(std::string_view mountType) {
  for (std::string_view prefix : {"fuse.", "fuseblk."}) {
    if (!mountType.starts_with(prefix)) continue;
    const std::string_view subtype = mountType.substr(prefix.size());
    for (std::string_view driver :
         {"ntfs-3g", "lowntfs-3g", "ntfs", "ntfs3", "exfat", "exfat-fuse", "fuse-exfat"}) {
      if (subtype == driver) return true;
    }
  }
  return false;
}

}  // namespace

bool FileSystemUsesMappedNames(std::int64_t fsType, std::string_view mountType) {
  switch (std::uint32_t(fsType)) {
    case MSDOS_SUPER_MAGIC:  // msdos and vfat
    case EXFAT_SUPER_MAGIC:
    case kNtfsMagic:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return true;
    case FUSE_SUPER_MAGIC:
      // ntfs-3g and exfat-fuse mount block devices as "fuseblk" and name
      // themselves in the type otherwise ("fuse.ntfs-3g" for an image file);
      // other FUSE file systems ("fuse.sshfs") keep names as they are given.
      return mountType == "fuseblk" || IsFatOrNtfsFuseSubtype(mountType);
    default:
      return false;
  }
}

bool FolderUsesMappedNames(const std::string& folderPath, const std::string& sambaConfiguration) {
  struct statfs volume;
  if (folderPath.empty() || statfs(folderPath.c_str(), &volume) != 0) return false;
  bool mapped = false;
  if (std::uint32_t(volume.f_type) != FUSE_SUPER_MAGIC) {
    mapped = FileSystemUsesMappedNames(std::int64_t(std::uint32_t(volume.f_type)), "");
  } else {
    struct stat status;
    if (stat(folderPath.c_str(), &status) != 0) return false;
    mapped = FileSystemUsesMappedNames(FUSE_SUPER_MAGIC, mountTypeOf(status.st_dev));
  }
  if (mapped || sambaConfiguration.empty()) return mapped;
  // A folder that a local Samba share serves: as the share stores the name a
  // Mac asks for.
  return ShareIconFileNameFor(folderPath, sambaConfiguration) == ShareIconFileName::mapped;
}

std::string_view FolderIconFileNameFor(const std::string& folderPath, FolderIconFileNaming naming,
                                       const std::string& sambaConfiguration) {
  switch (naming) {
    case FolderIconFileNaming::mapped:
      return kMappedFolderIconFileName;
    case FolderIconFileNaming::native:
      return kNativeFolderIconFileName;
    case FolderIconFileNaming::automatic:
      break;
  }
  return FolderUsesMappedNames(folderPath, sambaConfiguration) ? kMappedFolderIconFileName
                                                               : kNativeFolderIconFileName;
}

std::vector<std::string> ExistingFolderIconFiles(const std::string& folderPath) {
  std::vector<std::string> found;
  for (std::string_view name : {kNativeFolderIconFileName, kMappedFolderIconFileName}) {
    std::string path = AppendingPathComponent(folderPath, name);
    if (FileExistsAtPath(path)) found.push_back(std::move(path));
  }
  return found;
}

std::string FindFolderIconFile(const std::string& folderPath) {
  const std::vector<std::string> found = ExistingFolderIconFiles(folderPath);
  if (found.size() < 2) return found.empty() ? "" : found.front();
  const std::string preferred = AppendingPathComponent(
      folderPath, FolderIconFileNameFor(folderPath, FolderIconFileNaming::automatic));
  return preferred;
}

}  // namespace glyphmint
