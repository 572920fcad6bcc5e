// What icon services ask of GIO: content types and their icons, the custom
// icon a desktop keeps in a file's metadata, the desktop's icon theme
// setting. GIO is opened the first time one of these is asked, never
// linked: a run that does not look for icons never maps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace glyphmint::gio {

// The library file opened on first use.
inline constexpr char kLibraryName[] = "libgio-2.0.so.0";

// True once GIO is open and has what these calls need. Opens it on the
// first call; a GIO that cannot be had stays so for the process.
bool Available();

// The themed icon names of the content type of the item at `path` (a
// symbolic link followed), as GIO tells them, best first; empty when GIO
// cannot say or is not there.
std::vector<std::string> ContentTypeIconNames(const std::string& path);

// The custom icon a desktop has set on the item in its metadata: a picture
// file (metadata::custom-icon, a file: URI) or a themed icon name
// (metadata::custom-icon-name).
struct DesktopCustomIcon {
  std::string filePath;
  std::string iconName;
};
std::optional<DesktopCustomIcon> CustomIconOf(const std::string& path);

// The GNOME interface setting icon-theme, when its schema is installed.
std::optional<std::string> IconThemeSetting();

}  // namespace glyphmint::gio
