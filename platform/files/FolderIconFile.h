// The folder icon file: the invisible file directly inside a folder whose
// resource fork carries the folder's custom icon.
//
// A Mac names it "Icon" and a carriage return. On volumes whose names cannot
// hold control characters (FAT, exFAT, NTFS, SMB) a Mac stores such a
// character as U+F000 + its code, so there the file is "Icon" + U+F00D
// (UTF-8 EF 80 8D), and so is its sidecar's name ("._Icon" + U+F00D). Samba's
// vfs_fruit with its default `fruit:encoding = private` hands names to a Mac
// as they are on disk, so a folder that such a share serves needs the mapped
// name too, whatever file system holds it; only with `catia` and
// `fruit:encoding = native` does "Icon\r" on disk reach a Mac as "Icon\r".
//
// Every operation that looks for a folder's icon file recognises both names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PublicTypes.h"
#include "platform/files/SambaShareNaming.h"

namespace glyphmint {

inline constexpr std::string_view kNativeFolderIconFileName = "Icon\r";
inline constexpr std::string_view kMappedFolderIconFileName = "Icon\xEF\x80\x8D";

// True for a file system of type `fsType` (statfs's f_type) that stores
// names as a Mac does on FAT and SMB volumes. `mountType` is the type the
// mount table gives ("fuseblk", "fuse.sshfs"); it tells a FUSE mount of an
// NTFS or exFAT volume from other FUSE mounts.
bool FileSystemUsesMappedNames(std::int64_t fsType, std::string_view mountType);

// True when `source` (the source of a plain "fuse" mount) is a volume image
// file or block device whose boot sector says NTFS or exFAT.
bool VolumeUsesMappedNames(const std::string& source);

// The same question for the folder `folderPath`: true on such a file system,
// and elsewhere when a local Samba share of `sambaConfiguration` ("": none
// looked at) serves the folder and stores the mapped name
// (SambaShareNaming.h). False when it cannot be asked.
bool FolderUsesMappedNames(const std::string& folderPath,
                           const std::string& sambaConfiguration = kSambaConfigurationPath);

// The name that a new folder icon file in `folderPath` gets under `naming`.
std::string_view FolderIconFileNameFor(
    const std::string& folderPath, FolderIconFileNaming naming,
    const std::string& sambaConfiguration = kSambaConfigurationPath);

// The paths of the folder icon files that exist in `folderPath` (as
// FileExistsAtPath sees them), the native name first.
std::vector<std::string> ExistingFolderIconFiles(const std::string& folderPath);

// The path of the folder icon file that a Mac would read in `folderPath`: of
// the names that exist there, the one that the folder's file system would
// use, else the other. "" when there is none.
std::string FindFolderIconFile(const std::string& folderPath);

}  // namespace glyphmint
