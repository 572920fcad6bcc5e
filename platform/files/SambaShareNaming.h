// Which folder icon file name a local Samba share hands a Mac as the one it
// looks for. A Mac asks an SMB server for "Icon" + U+F00D; Samba looks that
// name up on disk as it is, unless vfs_catia maps U+F00D to a carriage
// return: with `fruit:encoding = native` (catia then takes vfs_fruit's
// mappings) or with `catia:mappings` holding 0x0d:0xf00d. vfs_catia must be
// among the share's `vfs objects` for either; `fruit:encoding = native`
// without it maps nothing.
//
// The configuration is read as text, strictly and within limits: sections,
// `key = value` lines (names compared as Samba compares them: case and
// spaces ignored), continuation lines, comments, and `include =` of absolute
// paths (nested at most a few deep). Nothing in it is run, and no macro
// (`%U`, `%H`, ...) is expanded: a share whose path or an include whose name
// needs one is passed over. A configuration that cannot be read tells
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glyphmint {

// Where Samba reads its configuration on Debian and most other systems.
inline constexpr char kSambaConfigurationPath[] = "/etc/samba/smb.conf";

enum class ShareIconFileName {
  mapped,  // "Icon" + U+F00D on disk
  native,  // "Icon\r" on disk
};

// The name that the share of `configurationText` serving `folderPath` wants
// (the share whose path holds the folder most closely; the first of equals);
// nothing when no share there serves it. `configurationText` is the main
// configuration file's text; its includes are read from disk.
std::optional<ShareIconFileName> ShareIconFileNameFromConfiguration(
    std::string_view configurationText, const std::string& folderPath);

// The same with the configuration file at `configurationPath`; nothing when
// it cannot be read.
std::optional<ShareIconFileName> ShareIconFileNameFor(
    const std::string& folderPath, const std::string& configurationPath = kSambaConfigurationPath);

}  // namespace glyphmint
