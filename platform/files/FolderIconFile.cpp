#include "platform/files/FolderIconFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/core/FileDescriptor.h"
#include "platform/files/FileManager.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/SambaShareNaming.h"

namespace glyphmint {

namespace {

// Both the old ntfs driver and ntfs3 report the volume's own signature.
constexpr std::int64_t kNtfsMagic = 0x5346544E;

// The type and source that /proc/self/mountinfo gives for the mount of
// device `device` (empty when it is not found). Lines read: "id parent
// major:minor root point options [tags] - type source options", with
// blanks and backslashes in a field escaped as octal ("\040").
struct MountEntry {
  std::string type;
  std::string source;
};

std::string unescapedField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

MountEntry mountOf(dev_t device) {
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
    MountEntry entry;
    rest >> entry.type >> entry.source;
    entry.source = unescapedField(entry.source);
    return entry;
  }
  return {};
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
      // ntfs-3g and exfat-fuse mount block devices as "fuseblk"; a driver
      // that gives its subtype shows it in the type ("fuse.exfat"). Other
      // FUSE file systems ("fuse.sshfs") keep names as they are given.
      return mountType == "fuseblk" || IsFatOrNtfsFuseSubtype(mountType);
    default:
      return false;
  }
}

bool VolumeUsesMappedNames(const std::string& source) {
  if (source.empty() || source.front() != '/') return false;
  const FileDescriptor fd(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
    return false;
  }
  // The OEM name of the boot sector, at 3.
  char sector[11] = {};
  if (pread(fd.get(), sector, sizeof sector, 0) != ssize_t(sizeof sector)) return false;
  const std::string_view oem(sector + 3, 8);
  return oem == "NTFS    " || oem == "EXFAT   ";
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
    const MountEntry mount = mountOf(status.st_dev);
    // ntfs-3g mounting an image file gives plain "fuse" and the image as
    // its source, whose boot sector tells.
    mapped = FileSystemUsesMappedNames(FUSE_SUPER_MAGIC, mount.type) ||
             (mount.type == "fuse" && VolumeUsesMappedNames(mount.source));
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
