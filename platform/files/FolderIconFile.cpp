#include "platform/files/FolderIconFile.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/files/FileManager.h"
#include "platform/files/PathUtilities.h"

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
      // ntfs-3g and exfat-fuse mount block devices as "fuseblk"; other FUSE
      // file systems ("fuse.sshfs") keep names as they are given.
      return mountType == "fuseblk";
    default:
      return false;
  }
}

bool FolderUsesMappedNames(const std::string& folderPath) {
  struct statfs volume;
  if (folderPath.empty() || statfs(folderPath.c_str(), &volume) != 0) return false;
  if (std::uint32_t(volume.f_type) != FUSE_SUPER_MAGIC) {
    return FileSystemUsesMappedNames(std::int64_t(std::uint32_t(volume.f_type)), "");
  }
  struct stat status;
  if (stat(folderPath.c_str(), &status) != 0) return false;
  return FileSystemUsesMappedNames(FUSE_SUPER_MAGIC, mountTypeOf(status.st_dev));
}

std::string_view FolderIconFileNameFor(const std::string& folderPath, FolderIconFileNaming naming) {
  switch (naming) {
    case FolderIconFileNaming::mapped:
      return kMappedFolderIconFileName;
    case FolderIconFileNaming::native:
      return kNativeFolderIconFileName;
    case FolderIconFileNaming::automatic:
      break;
  }
  return FolderUsesMappedNames(folderPath) ? kMappedFolderIconFileName : kNativeFolderIconFileName;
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
